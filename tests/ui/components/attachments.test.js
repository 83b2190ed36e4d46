import { describe, expect, it } from "vitest";
import {
  attachmentIcon,
  sizeText,
} from "../../../ui/src/components/attachments.js";
import { decodeEntities, htmlText } from "../../../ui/src/components/text.js";

describe("attachments", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [26214400, "25.0 MB"],
  ])("%i bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    ["application/octet-stream", "Report.PDF", "file-pdf"],
    ["image/png", "x.zip", "file-image"],
    ["audio/mpeg", "a", "file-audio"],
    ["video/mp4", "a", "file-video"],
    ["application/x-gzip", "a", "file-zip"],
    ["application/octet-stream", "a.7z", "file-zip"],
    [
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "a",
      "file-doc",
    ],
    ["application/octet-stream", "a.pages", "file-doc"],
    ["application/octet-stream", "a.numbers", "file-xls"],
    ["application/vnd.ms-powerpoint", "a.key", "file-ppt"],
    ["text/csv", "a", "file-csv"],
    ["text/plain", "a.csv", "file-csv"],
    ["text/plain", "notes", "file-text"],
    ["application/octet-stream", "noext", "file"],
  ])("%s named %s is %s", (mime, name, icon) =>
    expect(attachmentIcon(mime, name)).toBe(icon),
  );
});

describe("mail text", () => {
  it("decodes references and leaves markup as text, loading nothing", () => {
    expect(
      decodeEntities("a &amp; b &lt;img src=x&gt; &#x1F600; &copy &bogus; <b>"),
    ).toBe("a & b <img src=x> \u{1F600} © &bogus; <b>");
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });

  it("reads an HTML body's text without its style or script", () => {
    expect(
      htmlText(
        "<style>p{}</style><p>Hi&nbsp;<b>you</b></p><script>x()</script>",
      ),
    ).toBe("Hi\u00a0you");
  });
});
