// CONTROL.DAT as pakview-export reads it: whole lines, the board's facts and the conference
// list, every line decoded from the packet's character set. The file is read in pieces and
// what is kept of it is bounded, so that a hostile file of gigabytes costs no more than a
// board's own.
#pragma once

#include "charset.h"
#include "packet_directory.h"
#include "packet_model.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace exporter {

// Of a line, its first CONTROL_LINE_LIMIT bytes are kept (lines are read whole, whatever their
// length). The conference list keeps at most CONFERENCE_LIMIT conferences and
// CONFERENCE_NAMES_LIMIT bytes of their names: it ends there.
inline constexpr size_t CONTROL_LINE_LIMIT = size_t{4} << 10;
inline constexpr size_t CONFERENCE_LIMIT = 65536;
inline constexpr size_t CONFERENCE_NAMES_LIMIT = size_t{1} << 20;

// Those bounds, which a fuzz target makes small.
struct control_limits {
    size_t line = CONTROL_LINE_LIMIT;
    size_t conferences = CONFERENCE_LIMIT;
    size_t names = CONFERENCE_NAMES_LIMIT;
};

// The files that CONTROL.DAT names on the three lines after its conference list, as it writes
// them (trimmed, not decoded); empty where it names none.
struct screen_names {
    std::string welcome;
    std::string news;
    std::string goodbye;
};

// Fills the board's facts of `facts` (bbs_name to user_name, bbs_id, date_line, packed_at and
// conferences) from CONTROL.DAT's bytes, given piece by piece, and `screens` when it is given.
class control_dat_reader {
  public:
    control_dat_reader(const text_decoder& decoder, packet_facts& facts,
                       const control_limits& limits = {}, screen_names* screens = nullptr)
        : decoder_(decoder), facts_(facts), limits_(limits), screens_(screens) {}

    // Takes the next bytes of the file. Returns false once no more are needed (after a 0x1A,
    // or the end of the conference list and the screens' names).
    bool add(std::string_view bytes);
    // The file has ended.
    void finish();

  private:
    // Whether the whole line is a conference number line, found a byte at a time.
    struct number_line {
        enum class state : unsigned char { lead, sign, digits, trail, bad };
        state at = state::lead;
        bool negative = false;
        bool too_large = false; // more than 64 bits hold
        int64_t value = 0;
        void add(unsigned char c);
        bool is_number() const { return at == state::digits || at == state::trail; }
    };

    void add_byte(unsigned char c);
    void end_line();
    void take_line(size_t number);
    // The conference list has ended at the line being read.
    void end_list();
    void take_screen();
    std::string decoded(std::string_view bytes) const;

    const text_decoder& decoder_;
    packet_facts& facts_;
    control_limits limits_;
    screen_names* screens_;
    bool in_screens_ = false; // the lines after the list, which name the screens
    size_t screens_taken_ = 0;
    bool done_ = false;
    std::string line_;             // the line's first bytes, limits_.line and a CR at most
    uint64_t line_length_ = 0;     // all its bytes so far
    bool carriage_return_ = false; // a CR is held back: it is dropped when an LF follows
    number_line number_;
    size_t lines_ = 0; // lines ended so far
    // The list's number line waiting for its name line.
    bool number_waiting_ = false;
    bool number_held_ = false; // false: too large to hold, the pair is passed over
    int64_t waiting_number_ = 0;
    size_t names_bytes_ = 0;
    std::set<int64_t> listed_;
};

// The whole of CONTROL.DAT given at once.
void read_control_dat(std::string_view contents, const text_decoder& decoder, packet_facts& facts,
                      screen_names* screens = nullptr);
// CONTROL.DAT read from `file` in pieces of `read_size` bytes, stopping where nothing more is
// needed; throws read_error.
void read_control_dat(const packet_file& file, const text_decoder& decoder, packet_facts& facts,
                      size_t read_size, const control_limits& limits = {},
                      screen_names* screens = nullptr);

} // namespace exporter
