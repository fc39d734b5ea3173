#include "services/runtime/termination.h"

int main(int argc, char** argv) {
  paginum::startServices(argc, argv);
}
