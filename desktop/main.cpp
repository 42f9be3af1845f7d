// mirelon: the desktop program. Its configuration and front end are
// compiled in; everything else arrives from the page.

#include "desktop/program.h"

int main(int argc, char** argv) {
  (void)argc;
  mirelon::desktop::run_app(mirelon::desktop::program_params(argv));
  return 0;
}
