#include "gtk_groups/gtk_groups.h"
#include "lib.h"

int main() {
  // The groups that only this system has come first: the application reads the groups once.
  tarvisk::framework::add_gtk_groups();
  tarvisk::run();
}
