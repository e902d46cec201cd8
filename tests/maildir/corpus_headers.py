# Reads each message file named on the command line with Python's own email package and prints one
# line per file: its name, the decoded subject, the sender's display name and address (From, else
# Sender; a comment after the address is the name, as mailers have long read it), separated by tabs,
# in UTF-8 with backslash, tab, CR and LF escaped. The corpus test holds the provider's reading to it.
import os
import sys
from email import message_from_binary_file, policy
from email.header import decode_header, make_header
from email.utils import getaddresses


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def sender(path):
    with open(path, "rb") as f:
        raw = message_from_binary_file(f, policy=policy.compat32)
    for field in ("from", "sender"):
        for name, address in getaddresses([str(v) for v in raw.get_all(field, [])]):
            if name or address:
                return str(make_header(decode_header(name))) if name else "", address
    return "", ""


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        message = message_from_binary_file(f, policy=policy.default)
    subject = message["subject"]
    name, address = sender(path)
    fields = [os.path.basename(path), "" if subject is None else str(subject), name, address]
    print("\t".join(escaped(field) for field in fields))
