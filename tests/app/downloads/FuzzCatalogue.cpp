// libFuzzer target: the catalogue reader on arbitrary bytes.
#include "app/library/FirmwareLibrary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FirmwareLibrary::isCatalogueDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
