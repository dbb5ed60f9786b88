// dosel: the operator's tool for which material lies in which silo.
#include "kordosel/startup.h"

int main(int argc, char** argv) { return kordosel::main(argc, argv); }
