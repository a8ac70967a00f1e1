#include "dates.h"

#include "header_record.h"

namespace exporter {

namespace {

// The value of `count` ASCII digits at `at`, or -1 when they are not all digits.
int digits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool real_date(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool real_time(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Writes `value` as `width` digits at `at`.
void put(char* at, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

void put_date_time(std::string& out, int year, int month, int day, int hour, int minute) {
    char text[] = "YYYY-MM-DDThh:mm";
    put(text, year, 4);
    put(text + 5, month, 2);
    put(text + 8, day, 2);
    put(text + 11, hour, 2);
    put(text + 14, minute, 2);
    out.assign(text, sizeof text - 1);
}

void put_seconds(std::string& out, int second) {
    char text[] = ":ss";
    put(text + 1, second, 2);
    out.append(text, 3);
}

} // namespace

bool when_written_date(std::string_view value, std::string& out) {
    value = trim_blanks_and_tabs(value);
    int year = digits(value, 0, 4);
    int month = digits(value, 4, 2);
    int day = digits(value, 6, 2);
    int hour = digits(value, 8, 2);
    int minute = digits(value, 10, 2);
    int second = digits(value, 12, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
        !real_date(year, month, day) || !real_time(hour, minute, second) || value.size() < 15) {
        return false;
    }
    char zone = value[14];
    bool offset = (zone == '+' || zone == '-') && digits(value, 15, 4) >= 0;
    if (!offset && zone != 'Z') {
        return false;
    }
    put_date_time(out, year, month, day, hour, minute);
    put_seconds(out, second);
    if (offset) {
        out += zone;
        out.append(value.substr(15, 2));
        out += ':';
        out.append(value.substr(17, 2));
    } else {
        out += 'Z';
    }
    return true;
}

bool header_date(std::string_view date, std::string_view time, std::string& out) {
    if (date.size() != 8 || time.size() != 5 || (date[2] != '-' && date[2] != '/') ||
        date[5] != date[2] || time[2] != ':') {
        return false;
    }
    int month = digits(date, 0, 2);
    int day = digits(date, 3, 2);
    int yy = digits(date, 6, 2);
    int hour = digits(time, 0, 2);
    int minute = digits(time, 3, 2);
    if (month < 0 || day < 0 || yy < 0 || hour < 0 || minute < 0) {
        return false;
    }
    int year = yy >= 80 ? 1900 + yy : 2000 + yy;
    if (!real_date(year, month, day) || !real_time(hour, minute, 0)) {
        return false;
    }
    put_date_time(out, year, month, day, hour, minute);
    return true;
}

bool control_date(std::string_view line, std::string& out) {
    line = trim_blanks_and_tabs(line);
    if ((line.size() != 16 && line.size() != 19) || line[2] != '-' || line[5] != '-' ||
        line[10] != ',' || line[13] != ':' || (line.size() == 19 && line[16] != ':')) {
        return false;
    }
    int month = digits(line, 0, 2);
    int day = digits(line, 3, 2);
    int year = digits(line, 6, 4);
    int hour = digits(line, 11, 2);
    int minute = digits(line, 14, 2);
    int second = line.size() == 19 ? digits(line, 17, 2) : 0;
    if (month < 0 || day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0 ||
        !real_date(year, month, day) || !real_time(hour, minute, second)) {
        return false;
    }
    put_date_time(out, year, month, day, hour, minute);
    if (line.size() == 19) {
        put_seconds(out, second);
    }
    return true;
}

} // namespace exporter
