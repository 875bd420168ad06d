#pragma once

namespace tarn
{

// Gives the pages that freed memory left behind back to the system. A large
// read (a catalogue of tens of thousands of offers, a listing of as many
// files) frees what it built on its way in; without this the process keeps
// those pages resident for the rest of the run. Costs about what the free
// lists hold, not the heap's size.
void returnFreedMemory();

} // namespace tarn
