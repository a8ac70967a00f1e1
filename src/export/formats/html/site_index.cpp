/*
 * Writes the index page from the summaries alone, without opening a packet or a conference page.
 * write_html_index adds up the totals for the header, then appends one section per packet in the
 * order given and lets the buffer flush between sections. Within a section, conferences with a
 * page go into a table of links and the rest into a folded list. The page names are linked as they
 * are, so the pages must lie in the same directory as the index.
 */
#include "site_index.h"

#include "../decimal.h"
#include "bbs_text.h"
#include "page_frame.h"
#include "site_files.h"

namespace exporter {

namespace {

// Leaves out the whole item when the packet gave no value, so callers pass optional fields without
// testing them; append_count, in contrast, prints a zero.
void append_fact(std::string& out, const char* label, std::string_view value) {
    if (value.empty()) {
        return;
    }
    out.append("<li><span class=\"label\">");
    out.append(label);
    out.append("</span> ");
    append_field_html(out, value);
    out.append("</li>");
}

void append_count(std::string& out, const char* label, uint64_t value) {
    out.append("<li><span class=\"label\">");
    out.append(label);
    out.append("</span> ");
    append_decimal(out, value);
    out.append("</li>");
}

void append_conference_name(std::string& out, const html_conference_summary& c) {
    if (c.name.empty()) {
        out.append("<span class=\"none\">(no name)</span>");
    } else {
        append_field_html(out, c.name);
    }
}

// The cell is written even without a number, to keep the columns of the row in line.
void append_number_cell(std::string& out, const html_conference_summary& c) {
    out.append("<td class=\"number\">");
    if (c.number) {
        append_decimal(out, *c.number);
    }
    out.append("</td>");
}

void append_packet(std::string& out, const html_packet_summary& p) {
    out.append("<section class=\"packet\" id=\"p");
    append_decimal(out, uint64_t{p.index});
    out.append("\">\n<h2>");
    // Falls back to the packet's name, so that a failed packet, for which no board name was filled
    // in, still has a heading.
    append_field_html(out, p.bbs_name.empty() ? p.packet : p.bbs_name);
    out.append("</h2>\n<ul class=\"fields\">");
    append_fact(out, p.reply ? "Reply packet" : "Packet", p.packet);
    if (p.bbs_id) {
        append_fact(out, "BBS id", *p.bbs_id);
    }
    append_fact(out, "Location", p.location);
    append_fact(out, "Sysop", p.sysop);
    std::string date = p.date;
    // The same change as on the conference pages, "1994-05-01T12:30" to "1994-05-01 12:30". `date`
    // may also be the packet's own date line, which stays as it is unless it has a "T" at that
    // place.
    if (date.size() > 10 && date[10] == 'T') {
        date[10] = ' ';
    }
    append_fact(out, "Packed", date);
    append_fact(out, "User", p.user_name);
    // A packet that could not be read has no count worth showing; a zero would look like an empty
    // packet.
    if (!p.error) {
        append_count(out, "Messages", p.messages);
    }
    if (p.votes_skipped > 0) {
        append_count(out, "Votes skipped", p.votes_skipped);
    }
    out.append("</ul>\n");
    // Nothing below applies to a failed packet, so the section is closed here, before the return.
    if (p.error) {
        out.append("<p class=\"problem\">Could not be read: ");
        append_field_html(out, *p.error);
        out.append("</p>\n</section>\n");
        return;
    }
    // Damage is not a failure: the messages read before it have their pages, and the tables follow
    // as usual.
    if (p.damaged) {
        out.append("<p class=\"problem\">Damaged at byte ");
        append_decimal(out, p.damaged->offset);
        out.append(" (");
        append_field_html(out, p.damaged->what);
        out.append("): the messages before it are here.</p>\n");
    }

    // First pass: writes the rows that have a page and counts the others. With 3 conferences with
    // messages and 40 without, the table gets 3 rows and the summary line below says "40
    // conferences without messages".
    size_t empty = 0;
    bool table = false;
    for (const html_conference_summary& c : p.conferences) {
        if (c.page.empty()) {
            ++empty;
            continue;
        }
        // The table is opened at the first row it needs, so a packet without messages does not get
        // a bare heading row.
        if (!table) {
            out.append("<table class=\"conferences\">\n<thead><tr><th class=\"number\">No.</th>"
                       "<th>Conference</th><th class=\"count\">Messages</th></tr></thead>\n"
                       "<tbody>\n");
            table = true;
        }
        out.append("<tr>");
        append_number_cell(out, c);
        // The page name is made of digits and letters of ours: nothing to escape.
        out.append("<td><a href=\"");
        out.append(c.page);
        out.append("\">");
        append_conference_name(out, c);
        out.append("</a></td><td class=\"count\">");
        append_decimal(out, c.messages);
        out.append("</td></tr>\n");
    }
    if (table) {
        out.append("</tbody>\n</table>\n");
    }
    if (empty > 0) {
        out.append("<details class=\"empty\">\n<summary>");
        append_decimal(out, uint64_t{empty});
        out.append(empty == 1 ? " conference" : " conferences");
        out.append(" without messages</summary>\n<table class=\"conferences\">\n<tbody>\n");
        // Second pass over the same list, with the same test on `page`, so the rows match the
        // number just printed in the summary.
        for (const html_conference_summary& c : p.conferences) {
            if (c.page.empty()) {
                out.append("<tr>");
                append_number_cell(out, c);
                out.append("<td>");
                append_conference_name(out, c);
                out.append("</td></tr>\n");
            }
        }
        out.append("</tbody>\n</table>\n</details>\n");
    }
    out.append("</section>\n");
}

} // namespace

void write_html_index(int site_fd, const std::vector<html_packet_summary>& packets) {
    site_file index(site_fd, std::string(INDEX_PAGE));
    std::string& out = index.buffer();
    append_page_start(out, "Mail archive");
    uint64_t messages = 0;
    // Summed before anything else is appended because the total stands in the header, ahead of the
    // sections, and the buffer may be flushed after the first of them.
    for (const html_packet_summary& p : packets) {
        messages += p.messages;
    }
    out.append("<header class=\"page\">\n<h1>Mail archive</h1>\n<p class=\"about\">");
    append_decimal(out, uint64_t{packets.size()});
    out.append(packets.size() == 1 ? " packet \xC2\xB7 " : " packets \xC2\xB7 ");
    append_decimal(out, messages);
    out.append(messages == 1 ? " message" : " messages");
    out.append("</p>\n</header>\n<main>\n");
    for (const html_packet_summary& p : packets) {
        append_packet(out, p);
        index.written();
    }
    out.append("</main>\n");
    append_page_end(out);
    // Needed for the last part of the page to reach the file, and for a failed write to be thrown
    // rather than lost in the destructor.
    index.close();
}

} // namespace exporter
