// Times the MIME decoding alone on messages as boards import them from mail and news: an
// alternative of quoted-printable plain text and HTML, a plain part with a base64 attachment,
// and an HTML-only message. Prints messages and MB of message bytes a second, best of
// REPETITIONS, each over COUNT messages of each kind.
//
//   mime_decode [COUNT] [REPETITIONS]
#include "export/reader/charset.h"
#include "export/reader/mime_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One message: its two header values and its raw bytes. An empty `encoding` stands for a message
// without that header, and main turns it into a null pointer.
struct sample {
    std::string content_type;
    std::string encoding;
    std::string body;
};

std::string paragraph(int n) {
    std::string p;
    for (int i = 0; i < 12; ++i) {
        p += "Line " + std::to_string(n) + "." + std::to_string(i) +
             " of a message about modems, baud rates and the board's night hours.\n";
    }
    return p;
}

// Adds only soft line breaks and copies every other character as it is, so `text` must be ASCII
// without '='. The closing line supplies the escaped bytes: it decodes to "Grüße" in UTF-8.
std::string quoted_printable(const std::string& text) {
    std::string out;
    int column = 0;
    for (char c : text) {
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        // The break goes in before the 73rd character, so a wrapped line is 73 long with its '=',
        // within the 76 that quoted-printable allows. A 75-character line of paragraph() becomes
        // 72 characters and '=', then 3.
        if (column >= 72) {
            out += "=\n";
            column = 0;
        }
        out += c;
        ++column;
    }
    return out + "Gr=C3=BC=C3=9Fe\n";
}

// Makes valid digits from a fixed pattern instead of encoding data. Whole groups of three bytes
// need no '=' padding: for 20000, 6666 groups give 26664 digits, which decode to 19998 bytes.
std::string base64(size_t size) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size / 3 * 4; ++i) {
        out += digits[(i * 7 + i / 5) % 64];
        if (i % 76 == 75) {
            out += '\n';
        }
    }
    return out + "\n";
}

// Adds three messages for each `n`, so a count of 2000 gives 6000.
std::vector<sample> samples(int count) {
    std::vector<sample> all;
    for (int n = 0; n < count; ++n) {
        std::string text = paragraph(n);
        // The boundary is quoted because it contains '='. "=_" cannot occur in quoted-printable
        // data, so no encoded line is taken for a boundary.
        all.push_back({"multipart/alternative; boundary=\"=_b" + std::to_string(n) + "\"", "",
                       "--=_b" + std::to_string(n) +
                           "\nContent-Type: text/plain; charset=utf-8\n"
                           "Content-Transfer-Encoding: quoted-printable\n\n" +
                           quoted_printable(text) + "--=_b" + std::to_string(n) +
                           "\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>" + text +
                           "</p></body></html>\n--=_b" + std::to_string(n) + "--\n"});
        all.push_back({"multipart/mixed; boundary=\"=_m\"", "",
                       "--=_m\nContent-Type: text/plain; charset=iso-8859-1\n\n" + text +
                           "--=_m\nContent-Type: image/png; name=\"map.png\"\n"
                           "Content-Transfer-Encoding: base64\n\n" +
                           base64(20000) + "--=_m--\n"});
        // Not a multipart, so the transfer encoding is given beside the body. The second copy of
        // the text needs no escaping, having no '='.
        all.push_back({"text/html; charset=utf-8", "quoted-printable",
                       "<html><body><p>" + quoted_printable(text) + "</p><br><p>" + text +
                           "</p></body></html>\n"});
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a word that is not a number, which the check below turns into the usage
    // message.
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (count <= 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: mime_decode [COUNT] [REPETITIONS]\n");
        return 2;
    }
    const std::vector<sample> all = samples(count);
    uint64_t bytes = 0;
    for (const sample& s : all) {
        bytes += s.body.size();
    }
    exporter::text_decoder decoder("CP437");
    double best = 1e30;
    uint64_t text_bytes = 0;
    uint64_t attachments = 0;
    for (int r = 0; r < repetitions; ++r) {
        // Copied before the clock starts: the copying is not timed, and each repetition begins
        // with the same bytes whatever decoding does to its string.
        std::vector<std::string> bodies;
        bodies.reserve(all.size());
        for (const sample& s : all) {
            bodies.push_back(s.body);
        }
        // Reset for each repetition, so the printed totals are those of one pass.
        text_bytes = 0;
        attachments = 0;
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < all.size(); ++i) {
            // Holds pointers into `all`, which must outlive the call.
            exporter::mime_headers headers{&all[i].content_type,
                                           all[i].encoding.empty() ? nullptr : &all[i].encoding};
            exporter::mime_message out;
            // Stops the run, since a message given up early would make the rate look better than
            // it is.
            if (!exporter::decode_mime(bodies[i], headers, decoder, false, 1 << 20, out)) {
                std::fprintf(stderr, "mime_decode: message %zu was not decoded\n", i);
                return 1;
            }
            text_bytes += out.text.size();
            attachments += out.attachments.size();
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The shortest time is the one least disturbed by other work on the machine.
        best = std::min(best, took.count());
    }
    std::printf("%zu MIME messages, %.1f MB: best of %d %.3f s, %.0f messages/s, %.1f MB/s "
                "(%llu bytes of text, %llu attachments)\n",
                all.size(), static_cast<double>(bytes) / 1e6, repetitions, best,
                static_cast<double>(all.size()) / best, static_cast<double>(bytes) / 1e6 / best,
                static_cast<unsigned long long>(text_bytes),
                static_cast<unsigned long long>(attachments));
    return 0;
}
