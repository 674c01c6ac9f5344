// "Dump": the selected adapter's configuration in the dialog's message area.
#pragma once

namespace kd5510 {

class CKD5510EfuseDlg;

// Runs on the dialog thread. Dumps the selected adapter (with "Select All",
// the one adapter listed, if only one is), sets the message text to the
// report or to its failure text, shows the pass or fail picture and copies
// every field to its control. Writes nothing anywhere else.
void DumpSelectedAdapter(CKD5510EfuseDlg& dialog);

}  // namespace kd5510
