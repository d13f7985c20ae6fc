#pragma once
// Images that are only the bytes for flash, as programmers take them: a raw binary (loaded at
// address 0) and Intel hex. They carry no symbols: the board then names no routines, and tells
// the terminal handlers apart by the exception they serve.
#include <string>

#include "sim/elf/elf_image.h"
#include "sim/elf/image_format.h"

namespace brindle::sim {

// Reads the image at `path` as the kind given, or by the kind its name says: ".bin" a raw binary,
// ".hex" or ".ihex" Intel hex, anything else ELF. Throws ImageError naming the path, and for hex the
// line, and the problem.
ElfImage load_image(const std::string& path, ImageFormat format = ImageFormat::ByName);
// Whether the name says the kind (an extension load_image knows).
bool names_its_format(const std::string& path);

// The parsers on their own, for bytes already read.
ElfImage raw_binary_image(const std::string& path, const std::string& bytes);
ElfImage intel_hex_image(const std::string& path, const std::string& text);

}  // namespace brindle::sim
