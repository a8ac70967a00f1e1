#!/usr/bin/python3
"""Reads an mboxrd file with Python's mailbox and email packages and prints each message as one
JSON line: its From line, From and To (display name and address), Subject, Date (ISO 8601), the
identifiers, the body as text, and the parse defects that the email package found."""
import json
import mailbox
import re
import sys
from email import policy
from email.parser import BytesParser

# mboxrd: each body line that reads "From " after one '>' or more loses one '>'.
QUOTED_FROM = re.compile(rb"^>(>*From )", re.MULTILINE)


def address(message, name):
    header = message[name]
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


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
        date = message["Date"]
        print(json.dumps({
            "from_line": from_line,
            "from": address(message, "From"),
            "to": address(message, "To"),
            "subject": text(message, "Subject"),
            "date": None if date is None or date.datetime is None else date.datetime.isoformat(),
            "message_id": text(message, "Message-ID"),
            "in_reply_to": text(message, "In-Reply-To"),
            "references": text(message, "References"),
            "organization": text(message, "Organization"),
            "conference": text(message, "X-QWK-Conference"),
            "content_type": message.get_content_type(),
            "body": body(message),
            "defects": defects(message),
        }, ensure_ascii=False))


main()
