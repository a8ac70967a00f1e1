/*
 * Builds a ZIP archive in memory and then writes it to disk in one go. For each member,
 * write_zip_archive appends a local header, name and data to one string and the matching directory
 * entry to another, then joins the two and adds the end record. Data is stored uncompressed, and
 * names go in exactly as given.
 */
#include "zip_writer.h"

#include <cstdint>
#include <fstream>

namespace {

uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives a mask of all ones when the low bit is 1 and zero otherwise,
            // so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Low byte first, as ZIP requires: through put32, 0x04034b50 comes out as 50 4b 03 04.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

constexpr unsigned DOS_TIME = (19u << 11) | (42u << 5); // 19:42
constexpr unsigned DOS_DATE = ((2026u - 1980u) << 9) | (12u << 5) | 20u;

} // namespace

bool write_zip_archive(const std::string& path, const std::vector<zip_member>& members) {
    std::string out;
    std::string directory;
    for (const zip_member& member : members) {
        // Taken before the header is appended, so it marks where this member starts; 0 for the
        // first.
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = crc32(member.data);
        uint32_t size = static_cast<uint32_t>(member.data.size());
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, DOS_TIME);
        put16(out, DOS_DATE);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<unsigned>(member.name.size()));
        put16(out, 0);
        out += member.name + member.data;

        uint32_t mode = member.is_link ? 0120777u : 0100644u;
        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | 30u); // made on Unix, so the mode below counts
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, DOS_TIME);
        put16(directory, DOS_DATE);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<unsigned>(member.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The upper half of this field holds the Unix mode: 0120777 marks a link, 0100644 a
        // regular file.
        put32(directory, mode << 16);
        put32(directory, offset);
        directory += member.name;
    }
    // Must be read before the directory is appended, while the size still equals the directory's
    // start.
    uint32_t directory_offset = static_cast<uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(members.size()));
    put16(out, static_cast<unsigned>(members.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}
