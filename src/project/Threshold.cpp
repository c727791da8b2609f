/*
 * Multiplies a sequence count by a support fraction and snaps the product: 100 * 0.07, computed as
 * 7.000000000000001, becomes 7.
 */
#include "project/Threshold.h"

#include <cmath>

double SnapThreshold(double sup) {
  const double nearest = std::round(sup);
  if (std::fabs(sup - nearest) <= 1e-12 * std::fabs(sup)) return nearest;
  return sup;
}

double AbsoluteThreshold(int sequences, double support) {
  return SnapThreshold(static_cast<double>(sequences) * support);
}
