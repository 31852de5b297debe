#!/usr/bin/env bash
# Starts the CUPS scheduler when it is not running and sets up its PDF printer (cups-pdf) as
# the system's default printer, so that printing from the desktop program can be tested: the
# printed pages land as PDF files in cups-pdf's output folder (by default ~/PDF of the user
# who printed; see /etc/cups/cups-pdf.conf). Needs root (or sudo) and the packages cups and
# printer-driver-cups-pdf.
# Usage: scripts/start-cups.sh [printer-name]   (default: Corvane-PDF)
set -euo pipefail

name=${1:-Corvane-PDF}
sudo=()
if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "start-cups: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi
for tool in cupsd lpadmin lpstat lpinfo; do
    command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] ||
        { echo "start-cups: $tool is missing (packages cups, printer-driver-cups-pdf)" >&2; exit 1; }
done
export PATH=$PATH:/usr/sbin

running() { lpstat -r 2>/dev/null | grep -q "is running"; }
if ! running; then
    echo "start-cups: starting cupsd"
    "${sudo[@]}" cupsd
    for _ in $(seq 1 50); do
        running && break
        sleep 0.2
    done
    running || { echo "start-cups: cupsd did not start" >&2; exit 1; }
fi

if ! lpstat -p "$name" >/dev/null 2>&1; then
    ppd=$(lpinfo -m 2>/dev/null | awk 'tolower($0) ~ /cups-pdf/ { print $1; exit }')
    [[ -n $ppd ]] || { echo "start-cups: no cups-pdf driver found (printer-driver-cups-pdf)" >&2; exit 1; }
    echo "start-cups: adding printer $name ($ppd)"
    "${sudo[@]}" lpadmin -p "$name" -E -v cups-pdf:/ -m "$ppd"
fi
# Pages reach cups-pdf as PostScript; made by Cairo, their fonts keep glyph names, so the
# texts of the PDF that comes out can still be read (pdftotext).
"${sudo[@]}" lpadmin -p "$name" -o pdftops-renderer-default=pdftocairo
"${sudo[@]}" lpadmin -d "$name"
"${sudo[@]}" cupsenable "$name" 2>/dev/null || "${sudo[@]}" /usr/sbin/cupsenable "$name"
"${sudo[@]}" cupsaccept "$name" 2>/dev/null || "${sudo[@]}" /usr/sbin/cupsaccept "$name"
lpstat -d
