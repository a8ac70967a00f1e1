#include "control_dat.h"

#include "dates.h"
#include "header_record.h"

#include <set>
#include <vector>

namespace exporter {

namespace {

// Lines end at LF, a CR before it dropped; the first 0x1A ends the file.
std::vector<std::string_view> split_lines(std::string_view contents) {
    contents = contents.substr(0, contents.find('\x1A'));
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        size_t next = end == std::string_view::npos ? contents.size() : end + 1;
        std::string_view line = contents.substr(start, next - start);
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// A conference number line: trimmed, an optional '-' and digits, nothing else.
std::optional<int64_t> conference_number(std::string_view line) {
    line = trim_blanks_and_tabs(line);
    bool negative = !line.empty() && line[0] == '-';
    if (negative) {
        line.remove_prefix(1);
    }
    if (line.empty() || line.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<int64_t> value = field_number(line);
    if (!value) {
        return std::nullopt;
    }
    return negative ? -*value : *value;
}

} // namespace

void read_control_dat(std::string_view contents, const text_decoder& decoder, packet_facts& facts) {
    std::vector<std::string_view> lines = split_lines(contents);
    auto line = [&](size_t number) {
        return number <= lines.size() ? lines[number - 1] : std::string_view();
    };
    auto decoded = [&](std::string_view bytes) {
        std::string out;
        decoder.append(bytes, out);
        return out;
    };
    facts.bbs_name = decoded(line(1));
    facts.location = decoded(line(2));
    facts.phone = decoded(line(3));
    facts.sysop = decoded(line(4));
    std::string_view serial_and_id = line(5);
    size_t comma = serial_and_id.find(',');
    if (comma != std::string_view::npos) {
        facts.bbs_id = decoded(trim_blanks_and_tabs(serial_and_id.substr(comma + 1)));
    }
    facts.date_line = decoded(line(6));
    std::string packed_at;
    if (control_date(line(6), packed_at)) {
        facts.packed_at = packed_at;
    }
    facts.user_name = decoded(line(7));

    std::set<int64_t> listed;
    for (size_t i = 12; i <= lines.size(); i += 2) {
        std::optional<int64_t> number = conference_number(lines[i - 1]);
        if (!number || i + 1 > lines.size()) {
            break;
        }
        if (listed.insert(*number).second) {
            facts.conferences.push_back({*number, decoded(trim_blanks_and_tabs(lines[i]))});
        }
    }
}

} // namespace exporter
