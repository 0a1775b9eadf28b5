// Total and received bytes in, the percentage shown out.
#include "transfer/transfer_percent.h"

#include <cmath>
#include <limits>

int transferPercent(double downloadTotal, double downloadNow) {
    if (!(downloadTotal > 0.0)) {
        return 0;
    }
    const double percent = std::trunc(downloadNow * 100.0 / downloadTotal);
    // A server sending more than it announced must not overflow the int.
    if (!(percent < static_cast<double>(std::numeric_limits<int>::max()))) {
        return std::numeric_limits<int>::max();
    }
    return percent > 0.0 ? static_cast<int>(percent) : 0;
}
