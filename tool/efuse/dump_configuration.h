// "Dump": the selected adapter's efuse area as hex lines and as the
// configuration it decodes to, in the dialog's message area.
#pragma once

namespace kd5510 {

class CKD5510EfuseDlg;

// Runs on the dialog thread. Reads the whole area of the selected adapter
// (with "Select All", of the one adapter listed, if only one is), sets the
// message text to the report or to its failure text, shows the pass or fail
// picture and copies every field to its control. Writes nothing anywhere
// else.
void DumpConfiguration(CKD5510EfuseDlg& dialog);

}  // namespace kd5510
