#!/usr/bin/python3
"""Reads an mboxrd file with Python's mailbox and email packages and prints each message as one
JSON line: its From line, From and To (display name and address), Subject, Date (ISO 8601), the
identifiers, the body as text, the flags mailbox reads from Status, the format parameter of its
Content-Type, the names of its fields, and the parse defects that the email package found.

From and To come also as the display names that RFC 2047 decoding gives: the default policy of
older Pythons reads a blank into the gap between two encoded words of a display name, where
RFC 2047 reads nothing (CPython gh-128110)."""
import json
import mailbox
import re
import sys
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser
from email.utils import getaddresses

# mboxrd: each body line that reads "From " after one '>' or more loses one '>'.
QUOTED_FROM = re.compile(rb"^>(>*From )", re.MULTILINE)


def address(message, name):
    header = message[name]
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def rfc2047_names(raw, name):
    values = raw.get_all(name)
    if values is None:
        return None
    unfolded = [re.sub(r"\r?\n(?=[ \t])", "", value) for value in values]
    return [str(make_header(decode_header(display))) for display, _ in getaddresses(unfolded)]


def text(message, name):
    header = message[name]
    return None if header is None else str(header)


def defects(message):
    found = [type(d).__name__ for d in message.defects]
    for name, value in message.items():
        found += [name + ": " + type(d).__name__ for d in getattr(value, "defects", ())]
    return found


def body(message):
    if message.is_multipart():
        return [part.get_content() for part in message.iter_parts()]
    return message.get_content()


def main():
    box = mailbox.mbox(sys.argv[1], create=False)
    for key in box.iterkeys():
        from_line = box.get_message(key).get_from()
        raw = QUOTED_FROM.sub(rb"\1", box.get_bytes(key))
        message = BytesParser(policy=policy.default).parsebytes(raw)
        undecoded = BytesParser(policy=policy.compat32).parsebytes(raw, headersonly=True)
        date = message["Date"]
        print(json.dumps({
            "from_line": from_line,
            "from": address(message, "From"),
            "to": address(message, "To"),
            "from_names": rfc2047_names(undecoded, "From"),
            "to_names": rfc2047_names(undecoded, "To"),
            "subject": text(message, "Subject"),
            "date": None if date is None or date.datetime is None else date.datetime.isoformat(),
            "message_id": text(message, "Message-ID"),
            "in_reply_to": text(message, "In-Reply-To"),
            "references": text(message, "References"),
            "organization": text(message, "Organization"),
            "conference": text(message, "X-QWK-Conference"),
            "content_type": message.get_content_type(),
            "body": body(message),
            "flags": box.get_message(key).get_flags(),
            "format": message.get_param("format"),
            "fields": list(message.keys()),
            "defects": defects(message),
        }, ensure_ascii=False))


main()
