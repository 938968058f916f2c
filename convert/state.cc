/*
 * Defines the globals the passes share; converted_layout starts at kBondRec, so layout_converted()
 * has a target from the outset.
 */
#include "convert/state.h"

namespace convert {

Stream bondfile;
btree::IX_DESC bondindex{};
Stream sortfile;
btree::IX_DESC sortindex{};
unsigned char bnd[kMaxRecord];
unsigned char srt[kMaxRecord];
DataSurvey bondsurvey;
const Layout* converted_layout = &kBondRec;
Tally tally;

}  // namespace convert
