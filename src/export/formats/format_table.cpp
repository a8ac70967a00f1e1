/*
 * Ties each format's name to what callers may ask before the format exists and to the function
 * that makes it. The text, jsonl and mbox makers hand a writer to make_byte_format, while sqlite
 * and html come with makers of their own. Callers look an entry up by name or walk the whole
 * table, then call its make.
 */
#include "format_table.h"

#include "byte_format.h"
#include "html/html_format.h"
#include "jsonl/jsonl_writer.h"
#include "mbox/mbox_writer.h"
#include "sqlite/sqlite_format.h"
#include "text/text_writer.h"

#include <algorithm>

namespace exporter {

namespace {

std::unique_ptr<output_format> make_text_format(const format_settings& settings) {
    return make_byte_format(settings, make_text_writer);
}
std::unique_ptr<output_format> make_jsonl_format(const format_settings& settings) {
    return make_byte_format(settings, make_jsonl_writer);
}
std::unique_ptr<output_format> make_mbox_format(const format_settings& settings) {
    return make_byte_format(settings, make_mbox_writer, {.message_ids = true, .whole_mime = true});
}

constexpr format_entry FORMATS[] = {
    {"text", false, output_place::file, true, make_text_format},
    {"jsonl", false, output_place::file, true, make_jsonl_format},
    {"mbox", false, output_place::file, true, make_mbox_format},
    {"sqlite", true, output_place::file, false, make_sqlite_format},
    {"html", true, output_place::directory, false, make_html_format},
};

} // namespace

std::span<const format_entry> format_table() {
    return FORMATS;
}

const format_entry* find_format(std::string_view name) {
    auto found = std::find_if(std::begin(FORMATS), std::end(FORMATS),
                              [&](const format_entry& f) { return f.name == name; });
    // The pointer leads into a constant with static storage, so it stays valid for the whole run.
    return found == std::end(FORMATS) ? nullptr : found;
}

} // namespace exporter
