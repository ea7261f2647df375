#include "dsp/circuit/LinearProduct.h"

#include <algorithm>
#include <array>

namespace talvik::dsp::circuit
{

namespace
{
// The product for rows of W coefficients: W sums in registers, one pass along each active row.
template <size_t W>
void applyRows (const double* values, const double* rows, const int* sources, int count, double* out) noexcept
{
    std::array<double, W> sum {};
    for (int t = 0; t < count; ++t)
    {
        const int s = sources[t];
        const double value = values[s];
        const double* row = rows + (size_t)s * W;
        for (size_t i = 0; i < W; ++i)
            sum[i] += value * row[i];
    }
    std::copy (sum.begin(), sum.end(), out);
}

void applyWide (const double* values, const double* rows, const int* sources, int count, int width,
                double* out) noexcept
{
    std::fill_n (out, width, 0.0);
    for (int t = 0; t < count; ++t)
    {
        const int s = sources[t];
        const double value = values[s];
        const double* row = rows + s * width;
        for (int i = 0; i < width; ++i)
            out[i] += value * row[i];
    }
}
} // namespace

void LinearProduct::resize (int sources, int outputs)
{
    sourceCount = sources;
    outputCount = outputs;
    stride = (outputs + 1) & ~1;
    rows.assign ((size_t)(sources * stride), 0.0);
    activeSources.assign ((size_t)sources, 0);
    activeCount = 0;
}

void LinearProduct::index() noexcept
{
    activeCount = 0;
    for (int s = 0; s < sourceCount; ++s)
    {
        const double* row = rows.data() + s * stride;
        if (std::any_of (row, row + outputCount, [] (double c) { return c != 0.0; }))
            activeSources[(size_t)activeCount++] = s;
    }
}

void LinearProduct::apply (const double* values, double* out) const noexcept
{
    const double* table = rows.data();
    const int* sources = activeSources.data();
    const int count = activeCount;
    switch (stride)
    {
        case 0: break;
        case 2: applyRows<2> (values, table, sources, count, out); break;
        case 4: applyRows<4> (values, table, sources, count, out); break;
        case 6: applyRows<6> (values, table, sources, count, out); break;
        case 8: applyRows<8> (values, table, sources, count, out); break;
        case 10: applyRows<10> (values, table, sources, count, out); break;
        case 12: applyRows<12> (values, table, sources, count, out); break;
        case 14: applyRows<14> (values, table, sources, count, out); break;
        case 16: applyRows<16> (values, table, sources, count, out); break;
        default: applyWide (values, table, sources, count, stride, out); break;
    }
}

} // namespace talvik::dsp::circuit
