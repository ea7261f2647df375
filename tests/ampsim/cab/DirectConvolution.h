#pragma once

#include <cstddef>
#include <vector>

namespace talvik::ampsim::test
{

// Direct convolution in double, the length of x: a second method for the cabinet's partitioned FFT.
inline std::vector<double> convolve (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k <= n && k < h.size(); ++k)
            y[n] += static_cast<double> (h[k]) * static_cast<double> (x[n - k]);
    return y;
}

} // namespace talvik::ampsim::test
