#include "control_dat.h"

#include "dates.h"
#include "header_record.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace exporter {

namespace {

constexpr unsigned char END_OF_FILE = 0x1A;

bool is_blank_or_tab(unsigned char c) {
    return c == ' ' || c == '\t';
}

// Boards write the sysop's line as "NAME, Sysop": the name alone is the sysop's.
std::string_view without_sysop_title(std::string_view line) {
    // "PAT, Sysop" gives "PAT". Without the title, or without a comma before it, the line comes
    // back as it was, untrimmed.
    constexpr std::string_view TITLE = "sysop";
    std::string_view name = trim_blanks_and_tabs(line);
    if (name.size() < TITLE.size()) {
        return line;
    }
    for (size_t i = 0; i < TITLE.size(); ++i) {
        char c = name[name.size() - TITLE.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != TITLE[i]) {
            return line;
        }
    }
    std::string_view rest = trim_blanks_and_tabs(name.substr(0, name.size() - TITLE.size()));
    if (rest.empty() || rest.back() != ',') {
        return line;
    }
    return trim_blanks_and_tabs(rest.substr(0, rest.size() - 1));
}

} // namespace

// Trimmed, an optional '-' and digits, nothing else.
void control_dat_reader::number_line::add(unsigned char c) {
    bool digit = c >= '0' && c <= '9';
    switch (at) {
    case state::lead:
        at = is_blank_or_tab(c) ? state::lead
             : c == '-'         ? state::sign
             : digit            ? state::digits
                                : state::bad;
        // Set again for each leading blank, and final once the state leaves `lead`.
        negative = c == '-';
        break;
    case state::sign:
        at = digit ? state::digits : state::bad;
        break;
    case state::digits:
        at = digit ? state::digits : is_blank_or_tab(c) ? state::trail : state::bad;
        break;
    case state::trail:
        at = is_blank_or_tab(c) ? state::trail : state::bad;
        break;
    case state::bad:
        break;
    }
    // Here `at` is already the state after `c`, so `digits` means that `c` is a digit. An
    // overflowing number keeps its state and still counts as a number.
    if (at == state::digits && !too_large) {
        int64_t d = c - '0';
        // Tests before multiplying, as signed overflow is undefined. The maximum ends in 7: after
        // 922337203685477580 a 7 still fits, but for an 8 the bound drops to ...579 and the number
        // is too large.
        if (value > (std::numeric_limits<int64_t>::max() - d) / 10) {
            too_large = true;
        } else {
            value = value * 10 + d;
        }
    }
}

bool control_dat_reader::add(std::string_view bytes) {
    if (done_) {
        return false;
    }
    size_t end = bytes.find(static_cast<char>(END_OF_FILE));
    std::string_view before = bytes.substr(0, end);
    size_t i = 0;
    while (i < before.size() && !done_) {
        // Once nothing more of a line can be kept and it is no number, only its end counts.
        if (line_.size() >= limits_.line && number_.at == number_line::state::bad) {
            size_t line_end = before.find('\n', i);
            if (line_end == std::string_view::npos) {
                break;
            }
            carriage_return_ = false;
            i = line_end;
        }
        add_byte(static_cast<unsigned char>(before[i]));
        ++i;
        // The list ends at a line that is no number as soon as that shows, not at its end.
        if (lines_ >= 11 && !number_waiting_ && !in_screens_ &&
            number_.at == number_line::state::bad) {
            // The line under way is not lost: with screens wanted it goes on being gathered and
            // becomes the first screen's name.
            end_list();
        }
    }
    if (end != std::string_view::npos) {
        finish();
    }
    return !done_;
}

void control_dat_reader::add_byte(unsigned char c) {
    if (c == '\n') {
        carriage_return_ = false;
        end_line();
        return;
    }
    // The number check sees bytes beyond the line limit too, so a long line is judged by all of
    // its bytes, not by the part kept.
    auto keep = [&](unsigned char b) {
        ++line_length_;
        if (line_.size() < limits_.line) {
            line_ += static_cast<char>(b);
        }
        number_.add(b);
    };
    // A CR waits for the next byte, even across pieces: before LF it belongs to the line end and
    // is dropped, before anything else it is part of the line.
    if (carriage_return_) {
        keep('\r');
        carriage_return_ = false;
    }
    if (c == '\r') {
        carriage_return_ = true;
    } else {
        keep(c);
    }
}

void control_dat_reader::finish() {
    // add() has already finished the reader when it met 0x1A, so a second call must do nothing.
    if (done_) {
        return;
    }
    // The last line keeps a CR that no LF follows.
    if (carriage_return_) {
        ++line_length_;
        line_ += '\r';
        number_.add('\r');
        carriage_return_ = false;
    }
    // Contents that end in LF have no further line; without this test an empty one would be taken.
    if (line_length_ > 0) {
        end_line();
    }
    done_ = true;
}

std::string control_dat_reader::decoded(std::string_view bytes) const {
    std::string out;
    decoder_.append(bytes, out);
    return out;
}

void control_dat_reader::end_line() {
    // take_line() reads both line_ and number_, so they are reset only after it.
    take_line(++lines_);
    line_.clear();
    line_length_ = 0;
    number_ = number_line{};
}

void control_dat_reader::take_line(size_t number) {
    switch (number) {
    case 1:
        facts_.bbs_name = decoded(line_);
        return;
    case 2:
        facts_.location = decoded(line_);
        return;
    case 3:
        facts_.phone = decoded(line_);
        return;
    case 4:
        facts_.sysop = decoded(without_sysop_title(line_));
        return;
    case 5: {
        size_t comma = line_.find(',');
        if (comma != std::string::npos) {
            // "12345,MYBBS" gives "MYBBS"; without a comma bbs_id stays untouched.
            facts_.bbs_id =
                decoded(trim_blanks_and_tabs(std::string_view(line_).substr(comma + 1)));
        }
        return;
    }
    case 6: {
        facts_.date_line = decoded(line_);
        facts_.packed_at = control_date(line_);
        return;
    }
    case 7:
        facts_.user_name = decoded(line_);
        return;
    default:
        break;
    }
    if (number < 12) {
        return;
    }
    if (in_screens_) {
        take_screen();
        return;
    }
    // The conference list: number line, name line, from line 12 on.
    if (!number_waiting_) {
        if (!number_.is_number()) {
            // Reached when the line ended without add() having seen it go bad. This same line is
            // then the first screen's name.
            end_list();
            if (in_screens_) {
                take_screen();
            }
            return;
        }
        number_waiting_ = true;
        // A number of more than 64 bits names no conference a header can hold: the pair is
        // passed over and the list goes on.
        number_held_ = !number_.too_large;
        waiting_number_ = number_.negative ? -number_.value : number_.value;
        return;
    }
    number_waiting_ = false;
    // The name line is used up even when its pair is dropped, which keeps numbers and names in
    // step. Of a repeated number the first name stays.
    if (!number_held_ || listed_.count(waiting_number_) != 0) {
        return;
    }
    std::string_view name = trim_blanks_and_tabs(line_);
    // Counts the bytes before decoding. Reaching this limit or the one on conferences ends the
    // whole reading, so no screen names are taken either.
    if (names_bytes_ + name.size() > limits_.names) {
        done_ = true;
        return;
    }
    names_bytes_ += name.size();
    listed_.insert(waiting_number_);
    facts_.conferences.push_back({waiting_number_, decoded(name)});
    if (facts_.conferences.size() >= limits_.conferences) {
        done_ = true;
    }
}

void control_dat_reader::end_list() {
    if (screens_ == nullptr) {
        done_ = true;
    } else {
        in_screens_ = true;
    }
}

void control_dat_reader::take_screen() {
    std::string* names[] = {&screens_->welcome, &screens_->news, &screens_->goodbye};
    // Kept undecoded, for these are matched against file names. A blank line counts as an empty
    // name and uses up its place.
    names[screens_taken_]->assign(trim_blanks_and_tabs(line_));
    // Stopping at the third name keeps the index within the array.
    if (++screens_taken_ == std::size(names)) {
        done_ = true;
    }
}

void read_control_dat(std::string_view contents, const text_decoder& decoder, packet_facts& facts,
                      screen_names* screens) {
    control_dat_reader reader(decoder, facts, {}, screens);
    reader.add(contents);
    reader.finish();
}

void read_control_dat(const packet_file& file, const text_decoder& decoder, packet_facts& facts,
                      size_t read_size, const control_limits& limits, screen_names* screens) {
    control_dat_reader reader(decoder, facts, limits, screens);
    // `read_size` must be above zero, or the offset would never advance. A file of 10000 bytes
    // read by 4096 comes in pieces of 4096, 4096 and 1808.
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(read_size, file.size)));
    for (uint64_t offset = 0; offset < file.size;) {
        size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), file.size - offset));
        read_file_at(file, offset, piece.data(), size);
        // A false result means that done_ is set, so finish() would have nothing to do.
        if (!reader.add(std::string_view(piece.data(), size))) {
            return;
        }
        offset += size;
    }
    reader.finish();
}

} // namespace exporter
