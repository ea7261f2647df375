#include "dsp/circuit/LinearProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{

// The sparse product must be the dense one bit for bit, with either kernel set: the solver's fingerprints
// rely on it, whichever processor runs it. Each case mixes rows of zeros (first, inside and last), rows
// with a single nonzero at either end, and full rows, at widths that take the register kernels (odd ones
// padded; whole 256-bit vectors and a 128-bit rest) and the loops over wider rows.
TEST (LinearProduct, EqualsTheDenseProductBitForBit)
{
    std::vector<LinearProduct::Kernels> kernelSets { LinearProduct::Kernels::baseline };
    if (LinearProduct::hasWideKernels())
        kernelSets.push_back (LinearProduct::Kernels::widest);
    for (const auto kernels : kernelSets)
        for (const int outputs : { 1, 3, 5, 9, 12, 16, 23, 30, 37 })
        {
            const int sources = 9;
            LinearProduct product;
            product.resize ({ 4, sources - 4, 0 }, outputs);
            std::vector<double> values (sources);
            for (int s = 0; s < sources; ++s)
            {
                values[(size_t)s] = std::sin (1.7 * s + 0.3) * std::pow (10.0, s % 4 - 2);
                for (int o = 0; o < outputs; ++o)
                {
                    const bool zeroRow = s == 0 || s == 4 || s == sources - 1;
                    const bool firstOnly = s == 2 && o > 0;
                    const bool lastOnly = s == 6 && o < outputs - 1;
                    if (! zeroRow && ! firstOnly && ! lastOnly)
                        product.coefficient (s, o) = std::cos (0.37 * s * outputs + 1.1 * o) / (1.0 + o);
                }
            }
            product.index (kernels);

            std::vector<double> out ((size_t)product.paddedOutputs(), std::nan (""));
            product.apply ({ values.data(), values.data() + 4, nullptr }, out.data());
            for (int o = 0; o < outputs; ++o)
            {
                double dense = 0.0;
                for (int s = 0; s < sources; ++s)
                    dense += values[(size_t)s] * product.coefficient (s, o);
                EXPECT_EQ (out[(size_t)o], dense)
                    << outputs << " outputs, output " << o << ", kernels " << (int)kernels;
            }
            for (int o = outputs; o < product.paddedOutputs(); ++o)
                EXPECT_EQ (out[(size_t)o], 0.0);
        }
}

// Small products take straight-code kernels chosen by their count of active rows: every count up to past the
// largest such kernel, its rows spread over all three blocks (with zero rows between), must still give the
// dense product bit for bit, with either kernel set; and so must applyAt, indexed with the blocks' places from
// one base, wherever it has a kernel (every such count at the straight-code widths, none past them).
TEST (LinearProduct, SmallProductsEqualTheDenseProductAtEveryActiveRowCount)
{
    std::vector<LinearProduct::Kernels> kernelSets { LinearProduct::Kernels::baseline };
    if (LinearProduct::hasWideKernels())
        kernelSets.push_back (LinearProduct::Kernels::widest);
    const int perBlock = 9, sources = 3 * perBlock;
    std::vector<double> values (sources);
    for (int s = 0; s < sources; ++s)
        values[(size_t)s] = std::sin (2.3 * s + 0.7) * std::pow (10.0, s % 3 - 1);
    for (const auto kernels : kernelSets)
        for (const int outputs : { 1, 2, 4, 5, 7, 8, 11, 12, 13, 15, 16, 17 })
            for (int active = 0; active <= 25; ++active)
            {
                LinearProduct product;
                product.resize ({ perBlock, perBlock, perBlock }, outputs);
                // Every third source first, then the others, so that small counts skip rows in every block.
                for (int k = 0; k < active; ++k)
                {
                    const int s = 3 * (k % perBlock) + (k / perBlock == 0 ? 1 : k / perBlock == 1 ? 0 : 2);
                    for (int o = 0; o < outputs; ++o)
                        product.coefficient (s, o) = std::cos (0.61 * s + 1.3 * o) / (1.0 + s);
                }
                // The blocks placed from a base other than the first of them, in another order than the blocks'.
                const double* base = values.data() + perBlock;
                const int bytes = (int)sizeof (double) * perBlock;
                const LinearProduct::BlockPlaces places { -bytes, 0, bytes };
                product.index (kernels, &places);
                EXPECT_EQ (product.placed(), active >= 1 && active <= 24 && outputs <= 16)
                    << outputs << " outputs, " << active << " active rows";

                std::vector<double> out ((size_t)product.paddedOutputs(), std::nan (""));
                std::vector<double> placedOut ((size_t)product.paddedOutputs(), std::nan (""));
                product.apply ({ values.data(), values.data() + perBlock, values.data() + 2 * perBlock }, out.data());
                if (product.placed())
                    product.applyAt (base, placedOut.data());
                for (int o = 0; o < outputs; ++o)
                {
                    double dense = 0.0;
                    for (int s = 0; s < sources; ++s)
                        dense += values[(size_t)s] * product.coefficient (s, o);
                    EXPECT_EQ (out[(size_t)o], dense) << outputs << " outputs, " << active << " active rows, output "
                                                      << o << ", kernels " << (int)kernels;
                    if (product.placed())
                    {
                        EXPECT_EQ (placedOut[(size_t)o], dense)
                            << outputs << " outputs, " << active << " active rows, output " << o << ", placed";
                    }
                }
                for (int o = outputs; o < product.paddedOutputs(); ++o)
                {
                    EXPECT_EQ (out[(size_t)o], 0.0);
                    if (product.placed())
                    {
                        EXPECT_EQ (placedOut[(size_t)o], 0.0);
                    }
                }
            }
}

// A circuit's stages leave each other's companions alone: where applyAt cuts the outputs into segments that each read
// only the rows reaching them, every output must still be the dense product's, bit for bit, with either kernel set.
// Each case gives each output's stage and each source's stages (the inputs and supply, the histories, the ports'
// currents); a stage's outputs need not lie together, and a source may reach several stages (the supply).
TEST (LinearProduct, SegmentedProductsEqualTheDenseProduct)
{
    struct Case
    {
        const char* outputStages;
        std::vector<const char*> sourceStages;
    };
    const std::vector<Case> cases {
        // A drive's shape: an input stage whose companions come first and last, a clipping stage, an output buffer.
        { "AABBBBBBBCAC", { "A", "",  "",  "AB", "A", "A", "B", "B", "B",  "B", "B", "B",
                            "B", "C", "A", "A",  "A", "B", "B", "B", "BC", "B", "B", "B" } },
        // Three stages at an odd count of outputs.
        { "AABBBBCCC",
          { "", "A", "", "ABC", "A", "B", "C", "A", "B", "C", "A", "B", "C", "A", "B", "C", "A", "B", "C" } },
        // Two stages whose pairs of outputs alternate, at the widest straight-code width.
        { "AABBAABBAABBAABB",
          { "AB", "A", "B", "AB", "A", "B", "A", "B", "A", "B", "A", "B", "A", "B", "A", "B", "A", "B" } },
    };
    std::vector<LinearProduct::Kernels> kernelSets { LinearProduct::Kernels::baseline };
    if (LinearProduct::hasWideKernels())
        kernelSets.push_back (LinearProduct::Kernels::widest);
    for (const auto kernels : kernelSets)
        for (const Case& c : cases)
        {
            const int outputs = (int)std::string (c.outputStages).size();
            const int sources = (int)c.sourceStages.size();
            const int histories = (sources - 4) / 2;
            LinearProduct product;
            product.resize ({ 4, histories, sources - 4 - histories }, outputs);
            std::vector<double> values ((size_t)sources);
            for (int s = 0; s < sources; ++s)
            {
                values[(size_t)s] = std::sin (1.3 * s + 0.4) * std::pow (10.0, s % 3 - 1);
                for (int o = 0; o < outputs; ++o)
                    if (std::string (c.sourceStages[(size_t)s]).find (c.outputStages[o]) != std::string::npos)
                        product.coefficient (s, o) = std::cos (0.43 * s + 0.9 * o) / (1.0 + s);
            }
            const int bytes = (int)sizeof (double);
            const LinearProduct::BlockPlaces places { 0, 4 * bytes, (4 + histories) * bytes };
            product.index (kernels, &places);
            ASSERT_TRUE (product.placed());
            // Else this case tests the one kernel, as the others do.
            EXPECT_GE (product.segmentsApplied(), 2) << c.outputStages;

            std::vector<double> out ((size_t)product.paddedOutputs(), std::nan (""));
            product.applyAt (values.data(), out.data());
            for (int o = 0; o < outputs; ++o)
            {
                double dense = 0.0;
                for (int s = 0; s < sources; ++s)
                    dense += values[(size_t)s] * product.coefficient (s, o);
                EXPECT_EQ (out[(size_t)o], dense) << c.outputStages << ", output " << o << ", kernels " << (int)kernels;
            }
            for (int o = outputs; o < product.paddedOutputs(); ++o)
                EXPECT_EQ (out[(size_t)o], 0.0);
        }
}

// Tables are rebuilt in place when a control turns: a row that became zero drops out, one that became
// nonzero joins.
TEST (LinearProduct, ReindexFollowsChangedRows)
{
    LinearProduct product;
    product.resize ({ 1, 0, 2 }, 4);
    product.coefficient (0, 1) = 2.0;
    product.index();
    const double values[3] = { 1.0, 10.0, 100.0 };
    double out[4] = {};
    product.apply ({ values, nullptr, values + 1 }, out);
    EXPECT_EQ (out[1], 2.0);

    product.coefficient (0, 1) = 0.0;
    product.coefficient (2, 3) = 0.5;
    product.index();
    product.apply ({ values, nullptr, values + 1 }, out);
    EXPECT_EQ (out[1], 0.0);
    EXPECT_EQ (out[3], 50.0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
