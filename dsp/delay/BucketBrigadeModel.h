#pragma once

namespace talvik::dsp::delay
{

/** The design of a bucket-brigade delay chip, in the chip's own voltages. */
struct BucketBrigadeModel
{
    int stages = 1024;
    double lowLimit = 0.0; // lowest charge a bucket can hold
    double highLimit = 9.0; // highest charge a bucket can hold
    double outputGain = 1.0;
};

} // namespace talvik::dsp::delay
