// The program's main for a dialog program: everything else happens in the
// application object's InitInstance.
#include "platform/afx/afxwin.h"

int main(int argc, char* argv[]) { return AfxWinMain(argc, argv); }
