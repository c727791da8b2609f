// The support threshold: how a support fraction of the data's sequences
// becomes the absolute threshold (a run's gSUP).
#pragma once

#include <cmath>


// Rounds an absolute threshold that lies within a relative 1e-12 of an
// integer to that integer: far more than the rounding of a decimal fraction
// times a count below 2^31, far less than any difference a user can mean.
double SnapThreshold(double sup);

// The absolute threshold of `sequences` sequences at the support fraction
// `support`: their product, snapped.
double AbsoluteThreshold(int sequences, double support);

