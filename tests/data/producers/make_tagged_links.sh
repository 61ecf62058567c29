#!/bin/sh
# Remakes tagged_link_writer.pdf and tagged_link_chromium.pdf: one short letter whose e-mail
# address is a mailto: link, exported as a tagged PDF by LibreOffice Writer and printed to
# PDF by headless Chromium. Both producers reference the link annotation from the structure
# tree (/OBJR), which is what the tests of these files are about.
#
# Not run by CI. Needs the Debian packages libreoffice-writer-nogui and chromium.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/tagged_link.html" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Renewal notice</title></head>
<body>
<h1>Renewal notice</h1>
<p>Your membership renewal is due next month.</p>
<p>Please reply to <a href="mailto:marisol.quintero@example.net">marisol.quintero@example.net</a> about the renewal.</p>
<p>Thank you for staying with us.</p>
</body></html>
HTML

# Writer (not Writer/Web) reads the page, so the export takes Writer's PDF options.
cp "$work/tagged_link.html" "$work/tagged_link_writer.html"
soffice --headless "-env:UserInstallation=file://$work/profile" --infilter="HTML (StarWriter)" \
  --convert-to 'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}}' \
  --outdir "$work" "$work/tagged_link_writer.html"
cp "$work/tagged_link_writer.pdf" "$here/tagged_link_writer.pdf"

chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
  --disable-sync --no-first-run "--user-data-dir=$work/chromium" \
  "--print-to-pdf=$here/tagged_link_chromium.pdf" --no-pdf-header-footer "$work/tagged_link.html"

for pdf in "$here/tagged_link_writer.pdf" "$here/tagged_link_chromium.pdf"; do
  qpdf --qdf --object-streams=disable "$pdf" - | grep -aq '/OBJR' || { echo "$pdf has no /OBJR" >&2; exit 1; }
done
