#pragma once
// How an image file is read: by the extension of its name, or as the kind given.

namespace brindle::sim {

enum class ImageFormat {
    ByName,  // ".bin" a raw binary, ".hex" or ".ihex" Intel hex, anything else ELF
    Elf,
    Binary,  // the bytes of flash from address 0
    IntelHex,
};

}  // namespace brindle::sim
