// Ferrolin's test settings and simulated grabber.
#include "ferrolin_rig.h"

Settings FerrolinRig::DefaultSettings()
{
    // The port text follows kComPort, but linespersec repeats kLineRate by hand, so change those
    // two together.
    return {{"threadpitch", "10"}, {"degstep", "1.8"},     {"microsteps", "8"},
            {"homemode", "0"},     {"motorpresent", "1"},  {"ComPortString", "COM" + std::to_string(kComPort)},
            {"startpos", "2"},     {"stoppos", "6"},       {"placepos", "0"},
            {"vmotion", "20"},     {"linespersec", "2000"}, {"ccdresolution", "100"},
            {"softsync", "0"}};
}

sim::MachineConfig FerrolinRig::Machine()
{
    sim::MachineConfig config;
    config.width = kWidth;
    config.lineRate = kLineRate;
    // At 64 lines a block, the default 400-line scan needs seven blocks, as six give only 384.
    config.blockLines = kBlockLines;
    return config;
}
