/*
 * Picks a board's files by name first and reads them second. The packet's names are sorted, and
 * the screens, then the bulletins, then the list of new files go into `wanted`, which fixes the
 * order of the result. A name from CONTROL.DAT is only compared with the packet's own names, so
 * what gets opened is a name the source itself listed. The second pass spends one byte budget
 * across the files in that order and turns each one's bytes into text line by line, decoding
 * before cleaning.
 */
#include "board_files.h"

#include "export/text/utf8.h"
#include "message_text.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace exporter {

namespace {

constexpr char END_OF_FILE = 0x1A;

// Lowers A-Z only, whatever the locale; bytes outside ASCII stay as they are.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A screen's name as CONTROL.DAT gives it may name only a file of the packet's own that is not
// one of its message files.
bool is_screen_name(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    // Compared folded, since the lookup ignores case too: "Messages.Dat" must be refused like
    // "MESSAGES.DAT".
    std::string key = folded(name);
    return key != "control.dat" && key != "messages.dat" && key != "headers.dat";
}

// Appends the text of a file's bytes.
void append_board_text(std::string_view bytes, const text_decoder& decoder, std::string& out) {
    bytes = bytes.substr(0, bytes.find(END_OF_FILE));
    std::string decoded;
    bool first = true;
    for (size_t at = 0; at < bytes.size();) {
        // The last line may have no line end; find_first_of then gives npos, which min turns into
        // the end of the bytes.
        size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
        decoded.clear();
        decoder.append(bytes.substr(at, end - at), decoded);
        if (!first) {
            out += '\n';
        }
        first = false;
        clean_line(decoded, true, decoder.is_cp437(), out);
        // CR LF counts as one line end, a lone CR or LF as one each: "A\r\n\nB" gives "A", an
        // empty line and "B". After the last line `at` passes the end, which stops the loop.
        at = end + (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
    }
    // Trims the whole of `out`, not just what was added here, so the caller hands in an empty
    // string.
    size_t kept = out.find_last_not_of(" \t\n");
    out.resize(kept == std::string::npos ? 0 : kept + 1);
}

struct wanted_file {
    std::string name;
    board_file_kind kind;
};

} // namespace

std::vector<board_file> read_board_files(const packet_source& source, const screen_names& screens,
                                         const text_decoder& decoder,
                                         const board_file_limits& limits) {
    std::vector<std::string> names = source.names();
    std::sort(names.begin(), names.end());
    std::vector<wanted_file> wanted;
    auto want = [&](const std::string& name, board_file_kind kind) {
        // The first kind to claim a file keeps it: a news screen named BLT-1 is not listed again
        // as a bulletin.
        bool listed = std::any_of(wanted.begin(), wanted.end(),
                                  [&](const wanted_file& w) { return w.name == name; });
        if (!listed) {
            wanted.push_back({name, kind});
        }
    };
    // Of names that differ in case only, the byte-wise first.
    auto first_named = [&](std::string_view key, board_file_kind kind) {
        for (const std::string& name : names) {
            if (folded(name) == key) {
                want(name, kind);
                return;
            }
        }
    };
    const std::pair<const std::string*, board_file_kind> named_screens[] = {
        {&screens.welcome, board_file_kind::welcome},
        {&screens.news, board_file_kind::news},
        {&screens.goodbye, board_file_kind::goodbye},
    };
    for (const auto& [screen, kind] : named_screens) {
        if (is_screen_name(*screen)) {
            first_named(folded(*screen), kind);
        }
    }
    for (const std::string& name : names) {
        if (name.size() > 4 && folded(name.substr(0, 4)) == "blt-") {
            want(name, board_file_kind::bulletin);
        }
    }
    first_named("newfiles.dat", board_file_kind::new_files);

    std::vector<board_file> files;
    size_t bytes_left = limits.bytes;
    std::string bytes;
    for (const wanted_file& w : wanted) {
        if (files.size() >= limits.files || bytes_left == 0) {
            break;
        }
        packet_file file = source.open(w.name);
        if (!file) {
            continue;
        }
        // The smallest of file size, limit per file and remaining budget. With the default limits,
        // three files of 1.5 MiB give 1 MiB, 1 MiB and nothing: the third is never opened.
        auto size =
            static_cast<size_t>(std::min<uint64_t>(file.size, std::min(limits.file, bytes_left)));
        bytes.resize(size);
        read_file_at(file, 0, bytes.data(), size);
        bytes_left -= size;
        board_file& kept = files.emplace_back();
        kept.name = valid_utf8(w.name);
        kept.kind = w.kind;
        append_board_text(bytes, decoder, kept.text);
        // A 0x1A among the bytes read means the text had ended before the cut, so no text is
        // missing and no note is due.
        if (size < file.size && bytes.find(END_OF_FILE) == std::string::npos) {
            if (!kept.text.empty()) {
                kept.text += '\n';
            }
            kept.text += "[pakview-export: the file is cut here; " +
                         std::to_string(file.size - size) + " more bytes of it are left out]";
        }
    }
    return files;
}

} // namespace exporter
