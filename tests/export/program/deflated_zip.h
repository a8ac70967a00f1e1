// ZIP archives with deflated members, as doors write them, made with zlib: the archives of
// archive_writers.h are stored, and never meet unzip's inflater.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

struct deflated_member {
    std::string name;
    std::string data;
    long long zeros = 0; // then this many zero bytes: a bomb costs no memory to make
};

namespace deflated_zip_detail {

struct compressed {
    std::string bytes;
    uint32_t crc = 0;
    uint64_t size = 0;
};

inline compressed deflate_member(const deflated_member& member) {
    compressed out;
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0');
    std::string chunk(1 << 16, '\0');
    auto feed = [&](const std::string& input, size_t length, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(length);
        out.crc = static_cast<uint32_t>(crc32(out.crc, stream.next_in, stream.avail_in));
        out.size += length;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            out.bytes.append(chunk.data(), chunk.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    feed(member.data, member.data.size(), Z_NO_FLUSH);
    for (long long left = member.zeros; left > 0; left -= static_cast<long long>(zeros.size())) {
        feed(zeros, static_cast<size_t>(std::min<long long>(left, zeros.size())), Z_NO_FLUSH);
    }
    feed(zeros, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

inline void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace deflated_zip_detail

// Writes `members` deflated into the ZIP archive `path` (sizes under 4 GiB, names under 64 KiB);
// members of the same contents are compressed once. Returns false when it cannot be written.
inline bool write_deflated_zip(const std::string& path,
                               const std::vector<deflated_member>& members) {
    using namespace deflated_zip_detail;
    std::map<std::pair<std::string, long long>, compressed> done;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string directory;
    uint64_t offset = 0;
    for (const deflated_member& member : members) {
        auto key = std::make_pair(member.data, member.zeros);
        auto found = done.find(key);
        if (found == done.end()) {
            found = done.emplace(key, deflate_member(member)).first;
        }
        const compressed& body = found->second;
        std::string fields; // from "version needed" to the name's length, as both headers hold it
        put(fields, 20, 2);
        put(fields, 0, 2); // flags
        put(fields, 8, 2); // deflated
        put(fields, 0x1862, 2);
        put(fields, 0x5821, 2);
        put(fields, body.crc, 4);
        put(fields, body.bytes.size(), 4);
        put(fields, body.size, 4);
        put(fields, member.name.size(), 2);
        std::string local;
        put(local, 0x04034b50, 4);
        local += fields;
        put(local, 0, 2); // no extra field
        local += member.name;
        file << local << body.bytes;
        put(directory, 0x02014b50, 4);
        put(directory, 20, 2); // made by DOS
        directory += fields;
        for (int field : {2, 2, 2, 2, 4}) { // extra, comment, disk, attributes
            put(directory, 0, field);
        }
        put(directory, offset, 4);
        directory += member.name;
        offset += local.size() + body.bytes.size();
    }
    std::string end;
    put(end, 0x06054b50, 4);
    put(end, 0, 4);
    put(end, members.size(), 2);
    put(end, members.size(), 2);
    put(end, directory.size(), 4);
    put(end, offset, 4);
    put(end, 0, 2);
    file << directory << end;
    return static_cast<bool>(file.flush());
}
