/*
 * Turns a firmware file into an ElfImage, choosing the reader by the requested format or, failing
 * that, by the file name's extension. Raw binaries and Intel hex are read whole and parsed here
 * into flash segments; everything else goes to the ELF loader. Both flash-only readers follow the
 * same path: build segments, check the vector table, work out the entry point, then hand the
 * segments over to the image. Problems found here end in an ImageError that starts with the path,
 * so a caller gets either a complete image or an exception.
 */
#include "sim/elf/flash_image.h"

#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "sim/errors.h"
#include "sim/hex_digit.h"
#include "sim/io/input_file.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {
namespace {

// Never returns, which is why callers can go on after a failed check without a return of their
// own.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw ImageError(fmt::format("{}: {}", path, what));
}

// The dot must come after the last slash, so "build.hex/fw" has no extension. Only ASCII letters
// are folded, whatever the locale: "FW.HEX" gives ".hex".
std::string lower_extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

std::string read_whole(const std::string& path) {
    try {
        return read_input_file(path);
    } catch (const InputFileError& e) {
        // An opening failure is passed on in its own words; a later one gets the "cannot read"
        // prefix.
        fail(path, e.opening ? e.what() : std::string("cannot read: ") + e.what());
    }
}

// The reset handler's address from the vector table's second word, as the core starts there.
uint32_t reset_entry(const std::vector<Segment>& segments) {
    // The segment must hold all of bytes 4 to 7. One loaded at 0 has the word at offset 4, one
    // loaded at 4 has it at offset 0. The Thumb bit is kept in the result.
    for (const auto& s : segments)
        if (s.load_addr <= 4 && s.load_addr + s.bytes.size() >= 8) {
            uint32_t v = 0;
            std::memcpy(&v, s.bytes.data() + (4 - s.load_addr), 4);
            return v;
        }
    return 0;
}

// Flash bytes carry no header to say what they are for: the one sign of an image for this core is a
// vector table at address 0 whose first word is a stack pointer in RAM and whose second is a Thumb
// code address. Anything else (a text file, an image for another part) is refused before it runs.
void check_vector_table(const std::string& path, const std::vector<Segment>& segments) {
    std::optional<uint32_t> sp, reset;
    for (const auto& s : segments)
        if (s.load_addr <= map::kFlash.base && s.load_addr + s.bytes.size() >= map::kFlash.base + 8) {
            // Both words must lie in the same segment for the table to count as present.
            uint32_t words[2];
            std::memcpy(words, s.bytes.data() + (map::kFlash.base - s.load_addr), 8);
            sp = words[0];
            reset = words[1];
        }
    if (!sp) fail(path, "no vector table at 0x00000000 (the image does not start there): not an image for this board");
    // Testing the byte below the pointer accepts a stack that starts just past the last byte of
    // RAM and refuses one at RAM's very base, which has no room to grow.
    const bool sp_in_ram = map::kRam.contains(*sp - 1);  // the stack grows down from below the first word
    if (!sp_in_ram || (*reset & 1) == 0)
        fail(path, fmt::format("the first words are not a vector table for this board (initial stack pointer 0x{:08x}, "
                               "{}; reset handler 0x{:08x}, {})",
                               *sp, sp_in_ram ? "in RAM" : "not in RAM", *reset,
                               (*reset & 1) ? "a Thumb address" : "not a Thumb address"));
}

}  // namespace

// The file bytes and the symbol table stay empty, so file() returns an empty string for such an
// image.
ElfImage ElfImage::from_flash(std::string path, uint32_t entry, std::vector<Segment> segments) {
    ElfImage img;
    img.path_ = std::move(path);
    img.entry_ = entry;
    img.segments_ = std::move(segments);
    return img;
}

ElfImage raw_binary_image(const std::string& path, const std::string& bytes) {
    if (bytes.empty()) fail(path, "the image is empty");
    Segment s;
    s.load_addr = s.virt_addr = 0;
    s.mem_size = static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX));
    s.bytes.assign(bytes.begin(), bytes.end());
    std::vector<Segment> segments{std::move(s)};
    check_vector_table(path, segments);
    // The entry is read before the call because the segments are moved away in it.
    const uint32_t entry = reset_entry(segments);
    return ElfImage::from_flash(path, entry, std::move(segments));
}

ElfImage intel_hex_image(const std::string& path, const std::string& text) {
    // The flash as the records fill it, in any order: what the file can hold is bounded by the
    // flash, whatever its size, as data anywhere else is refused at its record.
    std::vector<uint8_t> flash(map::kFlash.size);
    // Marks the bytes some record has set. A zero in flash cannot tell that, and both the
    // duplicate check and the split into segments depend on it.
    std::vector<bool> given(map::kFlash.size);
    bool any_data = false;
    // Stays in force for all following data records until another type 02 or 04 record replaces
    // it.
    uint32_t upper = 0;  // from extended linear (upper 16 bits) or segment (x16) records
    std::optional<uint32_t> start;
    bool ended = false;
    size_t line_no = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty()) continue;
        // Throws through fail, so the code after each check may rely on what was checked.
        auto bad = [&](const std::string& why) { fail(path, fmt::format("line {}: {}", line_no, why)); };
        if (ended) bad("a record after the end-of-file record");
        if (line[0] != ':') bad("not an Intel hex record (records start with ':')");
        // The shortest record is the colon and ten digits: count, two address bytes, type and
        // checksum. Whole bytes after one colon always make the length odd.
        if (line.size() < 11 || line.size() % 2 == 0) bad("a record of the wrong length");
        std::vector<uint8_t> rec;
        for (size_t i = 1; i < line.size(); i += 2) {
            const int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
            if (hi < 0 || lo < 0) bad("a character that is not a hex digit");
            rec.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        // The checksum byte brings the sum of the whole record to zero modulo 256: for
        // ":00000001FF", 01 + FF = 0x100, which leaves 0.
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) bad("bad checksum");
        const size_t len = rec[0];
        // The five extra bytes are the count, the address, the type and the checksum. Once this
        // holds, data[0] to data[len - 1] are in bounds.
        if (rec.size() != len + 5)
            bad(fmt::format("the byte count says {} data bytes, the record has {}", len, rec.size() - 5));
        const uint32_t offset = (uint32_t{rec[1]} << 8) | rec[2];
        const uint8_t type = rec[3];
        const uint8_t* data = rec.data() + 4;
        switch (type) {
            case 0x00:
                for (size_t i = 0; i < len; ++i) {
                    const uint64_t addr = uint64_t{upper} + ((offset + i) & 0xFFFF);
                    if (addr > UINT32_MAX || !map::kFlash.contains(static_cast<uint32_t>(addr)))
                        bad(
                            fmt::format("data at 0x{:08x} lies outside the board's flash (0x{:08x}-0x{:08x}): not "
                                        "an image for this board",
                                        addr, map::kFlash.base, map::kFlash.last()));
                    const size_t at_flash = static_cast<size_t>(addr - map::kFlash.base);
                    // Refused even when both values agree; as no byte is set twice, record order
                    // cannot change the result.
                    if (given[at_flash]) bad(fmt::format("address 0x{:08x} is given twice", addr));
                    given[at_flash] = true;
                    flash[at_flash] = data[i];
                    // Set per byte, so a data record of length zero does not count as data.
                    any_data = true;
                }
                break;
            // Reading goes on, so that any later line that is not blank is refused.
            case 0x01: ended = true; break;
            case 0x02:
                if (len != 2) bad("an extended segment address record needs 2 data bytes");
                // A segment value counts in 16-byte units: 0x1000 gives 0x10000.
                upper = ((uint32_t{data[0]} << 8) | data[1]) << 4;
                break;
            case 0x03:
                if (len != 4) bad("a start segment address record needs 4 data bytes");
                // Segment times 16 plus offset: data 10 00 00 04 gives 0x10004. If several start
                // records appear, the last one wins.
                start = (((uint32_t{data[0]} << 8) | data[1]) << 4) + ((uint32_t{data[2]} << 8) | data[3]);
                break;
            case 0x04:
                if (len != 2) bad("an extended linear address record needs 2 data bytes");
                upper = ((uint32_t{data[0]} << 8) | data[1]) << 16;
                break;
            case 0x05:
                if (len != 4) bad("a start linear address record needs 4 data bytes");
                start = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
                break;
            default: bad(fmt::format("unknown record type {:02x}", type));
        }
    }
    if (!ended) fail(path, "no end-of-file record (the file is cut short?)");
    if (!any_data) fail(path, "no data records");
    // Runs of consecutive addresses become the segments.
    std::vector<Segment> segments;
    for (size_t i = 0; i < flash.size(); ++i) {
        if (!given[i]) continue;
        const uint32_t addr = map::kFlash.base + static_cast<uint32_t>(i);
        // A new segment begins wherever the address does not follow the last byte taken. Bytes at
        // 0x0-0x7 and 0x100-0x10F give two segments, in rising order, and the gap belongs to
        // neither.
        if (segments.empty() || segments.back().load_addr + segments.back().bytes.size() != addr) {
            segments.emplace_back();
            segments.back().load_addr = segments.back().virt_addr = addr;
        }
        segments.back().bytes.push_back(flash[i]);
        segments.back().mem_size = static_cast<uint32_t>(segments.back().bytes.size());
    }
    check_vector_table(path, segments);
    // A start record takes precedence over the reset vector, though the vector table must be valid
    // either way.
    const uint32_t entry = start.value_or(reset_entry(segments));
    return ElfImage::from_flash(path, entry, std::move(segments));
}

// True for the extensions tied to a format, ELF ones included; load_image still takes any other
// name as ELF.
bool names_its_format(const std::string& path) {
    const std::string ext = lower_extension(path);
    return ext == ".bin" || ext == ".hex" || ext == ".ihex" || ext == ".elf" || ext == ".axf" || ext == ".out";
}

ElfImage load_image(const std::string& path, ImageFormat format) {
    if (format == ImageFormat::ByName) {
        const std::string ext = lower_extension(path);
        format = ext == ".bin"                     ? ImageFormat::Binary
                 : ext == ".hex" || ext == ".ihex" ? ImageFormat::IntelHex
                                                   : ImageFormat::Elf;
    }
    switch (format) {
        case ImageFormat::Binary: return raw_binary_image(path, read_whole(path));
        case ImageFormat::IntelHex: return intel_hex_image(path, read_whole(path));
        // The ELF loader opens the path itself, and the vector table check above is not applied to
        // its result here.
        default: return ElfImage::load(path);
    }
}

}  // namespace brindle::sim
