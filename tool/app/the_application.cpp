// The program's one application object. Constructed before main, it is
// what AfxWinMain runs: its InitInstance shows the main dialog. Only the
// executable holds it, so the suites that link the command line's library
// make application objects of their own.
#include "tool/shell/efuse_app.h"

kd5510::CKD5510EfuseApp theApp;
