#!/bin/sh
# Makes the small browser-printed PDFs beside this script with headless Chromium's print to
# PDF: real ligature glyphs, small capitals set as capital glyphs, justified lines whose gaps
# the layout fills with extra blanks, a table that repeats a value, and one PDF of the same
# name for each .html file beside this script (its source kept with it). Not run by CI; run
# it by hand after `apt-get install -y chromium` when a fixture has to change.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

page() {  # page NAME BODY: writes $work/NAME.html around BODY
  cat > "$work/$1.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><style>
  @page { size: Letter; margin: 0.75in; }
  body { font-family: "DejaVu Serif", serif; font-size: 13pt; }
  .lig { font-variant-ligatures: common-ligatures; }
  .sc { font-variant: small-caps; }
  .just { text-align: justify; width: 5.2in; font-family: "Liberation Serif"; }
  table { border-collapse: collapse; font-family: "Liberation Sans"; font-size: 11pt; }
  td { border: 1px solid #444; padding: 3px 8px; vertical-align: top; }
</style></head><body>
$2
</body></html>
HTML
}

page ligatures '
<p class="lig">Write to efrain.duffield@example.org or to wilfred.scofield@example.com before Friday.</p>
<p class="lig">Our office: 77 Waffle Street, Flagstaff, AZ 86001</p>
<p class="lig">Signed by Mr. Efrain Duffield and Mr. Wilfred Scofield for the official file.</p>'

page small_caps '
<p class="sc">Letter for Ms. Fiona Blackwell of the finance office.</p>
<p>Copy kept by the clerk.</p>'

page justified '
<p class="just">The caller gave the number (555) 017-6654 when she rang about the refund, and then her
SSN 523 41 7782 for the record, and finally the card 4012 8888 8888 1881 so that the charge could be
reversed by the clerk on duty that afternoon without any further delay at all.</p>'

# Lines set tighter than their glyph boxes are tall, and a value that repeats wrapped over
# two lines of a narrow cell: each occurrence is boxed on its own lines, none over the words
# between ("Kidd for card").
page table '
<table style="line-height: 0.85">
<tr><td>Card</td><td>4012 8888 8888 1881</td></tr>
<tr><td style="width: 1.3in">Reviewed by Ann Kidd for card 4012 8888 8888 1881 on Monday</td><td>Clerk</td></tr>
<tr><td>Approved by</td><td>Manager</td></tr>
</table>'

print_pdf() {  # print_pdf HTML PDF
  chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/profile" \
    --print-to-pdf="$2" --no-pdf-header-footer "file://$1" 2>/dev/null
}

for name in ligatures small_caps justified table; do
  print_pdf "$work/$name.html" "$here/chromium_$name.pdf"
done
for html in "$here"/*.html; do
  print_pdf "$html" "${html%.html}.pdf"
done
