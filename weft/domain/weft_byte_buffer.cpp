/*
 * Frees a byte buffer's storage and resets it to empty; a null buffer or one with zero capacity is
 * left untouched.
 */
#include "weft/weft_byte_buffer.h"

#include <cstdlib>

void weft_byte_buffer_clear(weft_byte_buffer_t* buffer)
{
    if (buffer == nullptr || buffer->capacity == 0)
        return;
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->size = 0;
}
