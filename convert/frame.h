// What the two converters' program frames share, in the order a run goes
// through it: the screens, the run's start, the accounts of the folder
// and the opening of one, the names an output may not take, and the
// run's end with the closing text.  Each has a file of its own; a frame
// includes them all here.
#ifndef CONVERT_FRAME_H
#define CONVERT_FRAME_H

#include "convert/accounts.h"
#include "convert/closing.h"
#include "convert/open_account.h"
#include "convert/output_refusal.h"
#include "convert/run.h"
#include "convert/screens.h"

#endif
