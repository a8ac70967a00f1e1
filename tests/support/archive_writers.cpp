#include "archive_writers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

namespace {

// A fixed stamp keeps written archives byte-identical from run to run.
constexpr unsigned dos_date = ((2024 - 1980) << 9) | (1 << 5) | 2;
constexpr unsigned dos_time = (3 << 11) | (4 << 5) | (6 / 2);

// The CRC-16 that ZOO, LHarc and ARC share (reflected polynomial 0xA001, starting at zero).
unsigned crc16(const std::string& bytes) {
    unsigned crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// The CRC-32 of ARJ headers and data (zlib's).
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

void put8(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
}
void put16(std::string& out, unsigned v) {
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

constexpr std::uint32_t zoo_tag = 0xFDC4A7DC;
constexpr std::size_t zoo_header_size = 42;
constexpr std::size_t zoo_fixed_entry_size = 56;
constexpr std::size_t zoo_short_name_size = 13;

void put_zoo_fixed_entry(std::string& out, std::uint32_t next, std::uint32_t offset,
                         const std::string& data, const std::string& short_name) {
    put32(out, zoo_tag);
    put8(out, 2); // entry type 2 carries the long-name and directory fields
    put8(out, 0); // stored
    put32(out, next);
    put32(out, offset);
    put16(out, next ? dos_date : 0);
    put16(out, next ? dos_time : 0);
    put16(out, next ? crc16(data) : 0);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put8(out, next ? 1 : 0); // version needed to extract a stored member: 1.0
    put8(out, 0);
    put8(out, 0); // not deleted
    put8(out, 0);
    put32(out, 0); // no comment
    put16(out, 0);
    std::string name_field = short_name.substr(0, zoo_short_name_size - 1);
    name_field.resize(zoo_short_name_size, '\0');
    out += name_field;
}

// Header of one LHarc level-0 member; empty when the name does not fit the one-byte length.
std::string lzh_header(const archive_member& member, char method, std::size_t packed_size) {
    std::string h = std::string("-lh") + method + "-";
    put32(h, static_cast<std::uint32_t>(packed_size));
    put32(h, static_cast<std::uint32_t>(member.data.size()));
    put16(h, dos_time);
    put16(h, dos_date);
    put8(h, 0x20); // archive attribute
    put8(h, 0);    // header level 0
    put8(h, static_cast<unsigned>(member.name.size()));
    h += member.name;
    put16(h, crc16(member.data));
    if (member.name.size() > 0xFF || h.size() > 0xFF)
        return {};
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::string out;
    put8(out, static_cast<unsigned>(h.size()));
    put8(out, sum);
    return out + h;
}

constexpr unsigned arj_host_unix = 2;
// Under a Unix host byte arj keeps times as Unix seconds: this is the same moment as dos_date and
// dos_time, read as UTC.
constexpr std::uint32_t arj_unix_time = 1704164646;
// arj refuses a basic header longer than this.
constexpr std::size_t arj_max_header_size = 2600;

// One ARJ header block: marker, size, the header, its CRC-32, and no extended headers.
std::string arj_block(const std::string& header) {
    std::string out;
    put8(out, 0x60);
    put8(out, 0xEA);
    put16(out, static_cast<unsigned>(header.size()));
    out += header;
    put32(out, crc32(header));
    put16(out, 0);
    return out;
}

// The fixed-length header fields common to main and local headers, as Debian's arj 3.10 lays
// them out.
void put_arj_fixed_start(std::string& h, unsigned first_size, unsigned flags, unsigned type) {
    put8(h, first_size);
    put8(h, 11); // written by arj 3.10
    put8(h, 1);  // needed to extract
    put8(h, arj_host_unix);
    put8(h, flags);
    put8(h, 0); // main header: security version; local header: method 0, stored
    put8(h, type);
    put8(h, 0); // password modifier, unused without garbling
}

class bit_writer {
  public:
    void put(bool bit) {
        pending_ = static_cast<unsigned char>((pending_ << 1) | (bit ? 1 : 0));
        if (++count_ == 8)
            flush();
    }
    std::string finish() {
        if (count_ > 0) {
            pending_ = static_cast<unsigned char>(pending_ << (8 - count_));
            flush();
        }
        return std::move(out_);
    }

  private:
    void flush() {
        out_.push_back(static_cast<char>(pending_));
        pending_ = 0;
        count_ = 0;
    }
    std::string out_;
    unsigned char pending_ = 0;
    int count_ = 0;
};

// The adaptive Huffman coder of -lh1- (LHarc 1.x). Only literals are sent, so the window and the
// fixed position-code table never come into play; the decoder stops at the original size.
class lh1_literal_coder {
  public:
    lh1_literal_coder() {
        for (int i = 0; i < symbols; ++i) {
            freq_[i] = 1;
            son_[i] = i + nodes;
            parent_[i + nodes] = i;
        }
        for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[nodes] = 0xFFFF; // sentinel that stops the search for a swap partner
        parent_[root] = 0;
    }

    void encode(unsigned char literal, bit_writer& out) {
        std::vector<bool> path;
        for (int k = parent_[literal + nodes]; k != root; k = parent_[k])
            path.push_back((k & 1) != 0);
        for (auto bit = path.rbegin(); bit != path.rend(); ++bit)
            out.put(*bit);
        update(literal);
    }

  private:
    static constexpr int symbols = 256 + 58; // literals, then match lengths 3..60
    static constexpr int nodes = symbols * 2 - 1;
    static constexpr int root = nodes - 1;
    static constexpr unsigned max_freq = 0x8000;

    void update(int symbol) {
        if (freq_[root] == max_freq)
            rebuild();
        int c = parent_[symbol + nodes];
        do {
            unsigned k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                int i = son_[c];
                parent_[i] = l;
                if (i < nodes)
                    parent_[i + 1] = l;
                int j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < nodes)
                    parent_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
        } while ((c = parent_[c]) != 0);
    }

    // Halves all counts and rebuilds the tree exactly as the decoder does, so codes stay in step.
    void rebuild() {
        int leaf = 0;
        for (int i = 0; i < nodes; ++i) {
            if (son_[i] >= nodes) {
                freq_[leaf] = (freq_[i] + 1) / 2;
                son_[leaf] = son_[i];
                ++leaf;
            }
        }
        for (int i = 0, j = symbols; j < nodes; i += 2, ++j) {
            unsigned f = freq_[i] + freq_[i + 1];
            int k = j - 1;
            while (f < freq_[k])
                --k;
            ++k;
            std::copy_backward(freq_.begin() + k, freq_.begin() + j, freq_.begin() + j + 1);
            freq_[k] = f;
            std::copy_backward(son_.begin() + k, son_.begin() + j, son_.begin() + j + 1);
            son_[k] = i;
        }
        for (int i = 0; i < nodes; ++i) {
            int k = son_[i];
            parent_[k] = i;
            if (k < nodes)
                parent_[k + 1] = i;
        }
    }

    std::array<unsigned, nodes + 1> freq_{};
    std::array<int, nodes> son_{};
    std::array<int, nodes + symbols> parent_{};
};

std::string lh1_literals(const std::string& data) {
    lh1_literal_coder coder;
    bit_writer out;
    for (unsigned char c : data)
        coder.encode(c, out);
    return out.finish();
}

} // namespace

bool write_zoo_archive(const std::string& path, const std::vector<archive_member>& members) {
    std::string out = "ZOO 2.10 Archive.\x1a";
    out.resize(20, '\0');
    put32(out, zoo_tag);
    put32(out, zoo_header_size);
    put32(out, static_cast<std::uint32_t>(-static_cast<std::int32_t>(zoo_header_size)));
    put8(out, 2); // version needed to read the archive: 2.0
    put8(out, 0);
    put8(out, 1);  // header type 1: the extended 42-byte header
    put32(out, 0); // no archive comment
    put16(out, 0);
    put8(out, 0);

    for (const archive_member& member : members) {
        // A directory part goes into its own field, as the format keeps them apart.
        std::size_t slash = member.name.rfind('/');
        std::string dir, base = member.name;
        if (slash != std::string::npos) {
            dir = member.name.substr(0, slash == 0 ? 1 : slash);
            base = member.name.substr(slash + 1);
        }
        std::string long_name = base.size() >= zoo_short_name_size ? base : std::string();
        std::size_t name_len = long_name.empty() ? 0 : long_name.size() + 1;
        std::size_t dir_len = dir.empty() ? 0 : dir.size() + 1;
        if (name_len > 0xFF || dir_len > 0xFF)
            return false;

        std::string variable;
        put8(variable, static_cast<unsigned>(name_len));
        put8(variable, static_cast<unsigned>(dir_len));
        if (name_len)
            variable += long_name + '\0';
        if (dir_len)
            variable += dir + '\0';
        put16(variable, 0); // system: MS-DOS

        std::size_t entry_at = out.size();
        std::size_t data_at = entry_at + zoo_fixed_entry_size + variable.size();
        std::size_t next_at = data_at + member.data.size();
        std::string entry;
        put_zoo_fixed_entry(entry, static_cast<std::uint32_t>(next_at),
                            static_cast<std::uint32_t>(data_at), member.data, base);
        put16(entry, static_cast<unsigned>(variable.size()));
        put8(entry, 127); // time zone unknown
        put16(entry, 0);  // the entry's own CRC is taken with this field zero
        entry += variable;
        unsigned entry_crc = crc16(entry);
        entry[54] = static_cast<char>(entry_crc & 0xFF);
        entry[55] = static_cast<char>(entry_crc >> 8);
        out += entry;
        out += member.data;
    }
    // The directory ends with an entry whose link to the next one is zero.
    put_zoo_fixed_entry(out, 0, 0, std::string(), std::string());
    put16(out, 0);
    put8(out, 127);
    put16(out, 0);
    return write_file(path, out);
}

bool write_lzh_archive(const std::string& path, const std::vector<archive_member>& members,
                       char method) {
    if (method != '0' && method != '1')
        return false;
    std::string out;
    for (const archive_member& member : members) {
        std::string packed = method == '0' ? member.data : lh1_literals(member.data);
        std::string header = lzh_header(member, method, packed.size());
        if (header.empty())
            return false;
        out += header;
        out += packed;
    }
    out.push_back('\0'); // a zero header length ends the archive
    return write_file(path, out);
}

bool write_arj_archive(const std::string& path, const std::vector<archive_member>& members) {
    std::string base = path.substr(path.rfind('/') + 1);
    std::string main;
    // Type 2 marks the main header; its flags are the ones Debian's arj sets.
    put_arj_fixed_start(main, 34, 0x10, 2);
    put32(main, arj_unix_time); // created
    put32(main, arj_unix_time); // modified
    put32(main, 0);             // archive size, which arj leaves zero
    put32(main, 0);             // no security envelope
    put16(main, 0);
    put16(main, 0);
    put8(main, 0); // no encryption
    put8(main, 0); // no chapters
    put32(main, 0);
    main += base + '\0';
    main += '\0'; // no comment
    std::string out = arj_block(main);

    for (const archive_member& member : members) {
        if (member.name.find('\0') != std::string::npos || member.data.size() > 0xFFFFFFFF)
            return false;
        std::size_t slash = member.name.rfind('/');
        std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
        std::string h;
        // Debian's arj sets the path-symbol flag only on names without a directory part.
        put_arj_fixed_start(h, 46, base_at == 0 ? 0x10 : 0, 0);
        put32(h, arj_unix_time);
        put32(h, static_cast<std::uint32_t>(member.data.size()));
        put32(h, static_cast<std::uint32_t>(member.data.size()));
        put32(h, crc32(member.data));
        put16(h, static_cast<unsigned>(base_at));
        put16(h, 0x11A4);        // what arj writes for a regular file of mode 0644
        put16(h, 0);             // no chapters
        put32(h, 0);             // not continued from another volume
        put32(h, arj_unix_time); // accessed
        put32(h, arj_unix_time); // created
        put32(h, 0);
        h += member.name + '\0';
        h += '\0';
        if (h.size() > arj_max_header_size)
            return false;
        out += arj_block(h);
        out += member.data;
    }
    // A header of size zero ends the archive.
    put8(out, 0x60);
    put8(out, 0xEA);
    put16(out, 0);
    return write_file(path, out);
}

bool write_arc_archive(const std::string& path, const std::vector<archive_member>& members) {
    constexpr std::size_t name_field_size = 13;
    std::string out;
    for (const archive_member& member : members) {
        if (member.name.size() >= name_field_size || member.name.find('\0') != std::string::npos ||
            member.data.size() > 0xFFFFFFFF)
            return false;
        put8(out, 0x1A);
        put8(out, 2); // stored, with the original-size field
        std::string name_field = member.name;
        name_field.resize(name_field_size, '\0');
        out += name_field;
        put32(out, static_cast<std::uint32_t>(member.data.size()));
        put16(out, dos_date);
        put16(out, dos_time);
        put16(out, crc16(member.data));
        put32(out, static_cast<std::uint32_t>(member.data.size()));
        out += member.data;
    }
    put8(out, 0x1A);
    put8(out, 0); // method 0 ends the archive
    return write_file(path, out);
}

bool write_zip_archive(const std::string& path, const std::vector<archive_member>& members) {
    std::string out;
    std::string directory;
    for (const archive_member& member : members) {
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        std::uint32_t crc = crc32(member.data);
        std::uint32_t size = static_cast<std::uint32_t>(member.data.size());
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, dos_time);
        put16(out, dos_date);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<unsigned>(member.name.size()));
        put16(out, 0);
        out += member.name + member.data;

        std::uint32_t mode = member.is_link ? 0120777u : 0100644u;
        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | 30u); // made on Unix, so the mode below counts
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, dos_time);
        put16(directory, dos_date);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<unsigned>(member.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, mode << 16);
        put32(directory, offset);
        directory += member.name;
    }
    std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(members.size()));
    put16(out, static_cast<unsigned>(members.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return write_file(path, out);
}
