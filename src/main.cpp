#include "lib.h"

int main() {
  tarvisk::run();
}
