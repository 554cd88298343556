// The delivery estimator's state machine (ramp, then steady state), run by
// EstimateBandwidth for an estimator made by BweCreate.
#pragma once

#include "kesto/ratecontroll.h"

namespace kesto {

// Runs the delivery machine once on the newest sample. REQUIRES: bwe->lock
// held, bwe->count > 0.
void EstimateDelivery(Bwe* bwe);

// Back to the ramp (by half per window) from the steady state. REQUIRES:
// bwe->lock held.
void DeliveryRampAgain(Bwe* bwe);

// Per mille above the link's own loss that marks a window as sent above
// the link: the larger of 12 and half the link's loss.
int DeliveryExcessMargin(int linkLoss);

// The queue reading (ms above the link's lowest transit) above which a
// window of `bwe` should close early: a fixed length above the delay the
// path itself was last found to add (Bwe::pathDelayMs), and in the window
// after a cut that length above what the cut left to drain. REQUIRES: the
// thread that runs the estimator.
int DeliveryQueueLimitMs(const Bwe* bwe);

}  // namespace kesto
