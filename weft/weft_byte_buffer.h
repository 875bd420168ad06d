#pragma once

// A growable byte buffer of the domain handler and its login object.

#include <cstddef>
#include <cstdint>

typedef struct weft_byte_buffer
{
    uint8_t* data;
    size_t capacity;
    size_t size;
} weft_byte_buffer_t;

// Frees the data when there is any and leaves the buffer empty.
void weft_byte_buffer_clear(weft_byte_buffer_t* buffer);
