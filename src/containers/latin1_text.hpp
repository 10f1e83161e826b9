#pragma once
// Stored UTF-8 texts that the interpreter keeps one byte per character:
// recognising them and writing their characters, free of anything Python.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvanta::bulk {

// A stored text whose bytes are well-formed UTF-8 with every character below
// 256 is kept by the interpreter one byte per character. Such a str can be
// made straight from those bytes, at the exact size, where the general
// decoder first allocates room for every byte and then shrinks the object.
struct Latin1Shape {
    std::size_t length = 0;  // characters
    bool ascii = true;       // every character below 128
};

// Whether text (size bytes) is such a text, and if so its shape.
inline bool latin1_shape(const char *text, std::size_t size, Latin1Shape &shape) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    std::size_t length = 0;
    bool ascii = true;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            if ((word & kHighBits) == 0) {
                i += 8;
                length += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            ++length;
            continue;
        }
        // Only the two leading bytes of U+0080..U+00FF qualify, each with
        // one continuation byte after it.
        if ((byte != 0xC2 && byte != 0xC3) || size - i < 2 ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) {
            return false;
        }
        ascii = false;
        i += 2;
        ++length;
    }
    shape.length = length;
    shape.ascii = ascii;
    return true;
}

// Writes the characters of a text that latin1_shape accepted to out, one
// byte each.
inline void latin1_write(const char *text, std::size_t size, bool ascii, char *out) {
    if (ascii) {
        std::memcpy(out, text, size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            ++i;
            byte = static_cast<unsigned char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i]) & 0x3F));
        }
        *out++ = static_cast<char>(byte);
    }
}

}  // namespace morvanta::bulk
