#include "Global.h"
#include "Ostrel.h"

int main(int argc, char** argv) {
  int status = 0;
  RunWithLargeStack([&] { status = OstrelMain(argc, argv); });
  return status;
}
