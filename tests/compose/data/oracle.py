"""Parses a message with Python's email package under the strict policy and prints what it read
as JSON: every top-level header, and every leaf part with its type, charset, disposition,
filename, Content-ID and content. Any defect the parser notes, in the message or in a header,
fails with exit status 1."""
import base64
import email
import email.policy
import json
import sys


def checked(headers):
    out = []
    for name, value in headers:
        if value.defects:
            raise SystemExit(f"{name}: {value.defects}")
        out.append([name, str(value)])
    return out


def addresses(headers):
    return {
        name: [[a.display_name, a.addr_spec] for a in value.addresses]
        for name, value in headers
        if hasattr(value, "addresses")
    }


def leaves(part, depth=0):
    if part.defects:
        raise SystemExit(f"part defects: {part.defects}")
    checked(part.items())
    if part.is_multipart():
        yield {
            "multipart": part.get_content_type(),
            "filename": part.get_filename(),
            "depth": depth,
        }
        for sub in part.iter_parts():
            yield from leaves(sub, depth + 1)
        return
    leaf = {
        "type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "content_id": part.get("Content-ID"),
        "depth": depth,
    }
    if part.get_content_maintype() == "text":
        leaf["text"] = part.get_content()
    else:
        leaf["bytes"] = base64.b64encode(part.get_content()).decode()
    yield leaf


with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.strict)
print(
    json.dumps(
        {
            "headers": checked(message.items()),
            "addresses": addresses(message.items()),
            "parts": list(leaves(message)),
        }
    )
)
