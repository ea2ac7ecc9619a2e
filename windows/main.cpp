// Entry point of the Windows program: a GUI-subsystem program whose entry calls `run`, shared
// with Linux (src/lib.cpp). Its arguments are accepted and ignored.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "lib.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // Binary mode: the lines written to standard error end with "\n" alone, as on Linux, for
  // whatever reads the stream.
  _setmode(_fileno(stderr), _O_BINARY);
  tarvisk::run();
}
