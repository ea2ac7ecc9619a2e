# Libraries of the Windows build. Debian has no GLib, GTK or WebKitGTK for mingw; libbrotli and
# GoogleTest are built from Debian's sources into a prefix by scripts/windows-deps.
