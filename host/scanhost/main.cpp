// scanhost: a small command-line host that loads one scanner plug-in and drives it through the
// contract, as the scanning application would.
#include <boost/program_options.hpp>

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dialog_host.h"
#include "plugin_library.h"
#include "scan_runner.h"
#include "stop_requests.h"
#include "tiff_writer.h"

namespace po = boost::program_options;

namespace {

const char* const kUsage =
    "usage: scanhost PLUGIN [--global] [--output FILE.tiff] COMMAND...\n"
    "commands: info open close start stop state progress descriptor dialog scan delete\n";
const char* const kCommands[] = {"info",     "open",       "close",  "start", "stop",  "state",
                                 "progress", "descriptor", "dialog", "scan",  "delete"};

void PrintInfo(IScanner01& scanner)
{
    std::cout << "version: " << scanner.GetInterfaceVersion() << "\n"
              << "description: " << scanner.GetDescription() << "\n"
              << "empty text: \"" << scanner.GetEmptyText() << "\"\n"
              << "zero: " << scanner.GetZero() << "\n"
              << "state: " << scanner.GetState() << " (" << StateName(scanner.GetState()) << ")\n";
}

void PrintDescriptor(const raster_descriptor_t& d)
{
    std::cout << "width: " << d.width << "\nheight: " << d.height << "\nxResolution: " << d.xResolution
              << "\nyResolution: " << d.yResolution << "\nbitsPerPixel: " << d.bitsPerPixel
              << "\nbitsPerSample: " << d.bitsPerSample << "\nbitsPerLine: " << d.bitsPerLine
              << "\nchannels: " << d.channels << "\nfield40: " << d.reserved40 << "\nfield44: " << d.reserved44
              << "\ndata: " << static_cast<const void*>(d.data) << "\nfield56: " << d.reserved56
              << "\nimageSize: " << d.imageSize << "\nfield68: " << int(d.reserved68)
              << "\nfield72: " << d.sampleFormat << "\n";
}

// Runs one command; returns false when the remaining commands must not run. `status` is the exit
// status for that case; 1 unless the command sets another.
bool RunCommand(const std::string& command, std::unique_ptr<IScanner01>& scanner, TiffOutput* output, int& status)
{
    if (command == "delete") {
        scanner.reset();
        std::cout << "deleted\n";
        return true;
    }
    if (!scanner) {
        std::cerr << "scanhost: the scanner was deleted; '" << command << "' cannot run\n";
        return false;
    }
    if (command == "info") {
        PrintInfo(*scanner);
    } else if (command == "open") {
        scanner->Open();
        std::cout << "opened, state " << scanner->GetState() << "\n";
    } else if (command == "close") {
        scanner->Close();
        std::cout << "closed, state " << scanner->GetState() << "\n";
    } else if (command == "start") {
        scanner->StartScan();
        std::cout << "started, state " << scanner->GetState() << "\n";
    } else if (command == "stop") {
        scanner->StopScan();
        std::cout << "stopped, state " << scanner->GetState() << "\n";
    } else if (command == "state") {
        std::cout << "state: " << scanner->GetState() << " (" << StateName(scanner->GetState()) << ")\n";
    } else if (command == "progress") {
        std::cout << "progress: " << scanner->GetProgress() << "\n";
    } else if (command == "descriptor") {
        PrintDescriptor(scanner->GetRasterDescriptor());
    } else if (command == "dialog") {
        const bool accepted = ShowDialogOnHostFrame(*scanner);
        std::cout << "dialog: " << (accepted ? "OK" : "cancelled") << "\n";
    } else if (command == "scan") {
        // Made again for a second scan, whose image replaces the first: still before the stage moves.
        if (output)
            output->Prepare();
        const ScanOutcome outcome = RunScan(*scanner, isatty(STDOUT_FILENO) != 0);
        if (outcome == ScanOutcome::Cancelled) {
            // What the raster holds is not the image the user asked for: nothing is written.
            status = StoppedStatus();
            return false;
        }
        if (outcome == ScanOutcome::Failed)
            return false;
        if (output) {
            // A stop while the image is written abandons it, as in any other phase of the scan.
            if (!output->Write(scanner->GetRasterDescriptor(), [] { return PendingStop() != StopReason::None; })) {
                std::cout << "scan cancelled\n";
                status = StoppedStatus();
                return false;
            }
            std::cout << "image written to " << output->path() << "\n";
        }
    }
    return true;
}

// The static text of a command, for the stop signal's message; null for a word that is none.
const char* CommandName(const std::string& word)
{
    for (const char* command : kCommands)
        if (word == command)
            return command;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pluginPath;
    std::string output;
    std::vector<std::string> commands;
    bool global = false;

    po::options_description options("options");
    options.add_options()("help,h", "show this help")(
        "global", po::bool_switch(&global), "load the plug-in with RTLD_GLOBAL")(
        "output,o", po::value(&output), "TIFF file that 'scan' writes the image to");
    po::options_description hidden;
    hidden.add_options()("plugin", po::value(&pluginPath))("command", po::value(&commands));
    po::options_description all;
    all.add(options).add(hidden);
    po::positional_options_description positional;
    positional.add("plugin", 1).add("command", -1);

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), vm);
        po::notify(vm);
    } catch (const po::error& error) {
        std::cerr << "scanhost: " << error.what() << "\n" << kUsage << options;
        return 2;
    }
    if (vm.count("help")) {
        std::cout << kUsage << options;
        return 0;
    }
    if (pluginPath.empty() || commands.empty()) {
        std::cerr << kUsage << options;
        return 2;
    }
    // The whole command line is checked before the plug-in is loaded: a typing error found halfway
    // would leave a scanner opened or a stage moved for nothing.
    for (const std::string& command : commands) {
        if (!CommandName(command)) {
            std::cerr << "scanhost: unknown command '" << command << "'\n" << kUsage;
            return 2;
        }
    }
    // Before the image's temporary file is made: a stop from then on removes it.
    InstallStopSignalHandlers();
    std::unique_ptr<TiffOutput> tiff;
    if (!output.empty() && std::find(commands.begin(), commands.end(), "scan") != commands.end()) {
        try {
            tiff = std::make_unique<TiffOutput>(output, SetForcedExitFile);
        } catch (const std::exception& error) {
            std::cerr << "scanhost: " << error.what() << "\n";
            return 1;
        }
    }

    int status = 0;
    try {
        PluginLibrary library(pluginPath, global);
        std::unique_ptr<IScanner01> scanner = library.CreateScanner();
        try {
            for (const std::string& command : commands) {
                // Nothing new starts after a stop signal or once standard output is gone, whenever
                // it came: also during a command that cannot be cut short, such as an open.
                if (PendingStop() != StopReason::None) {
                    status = StoppedStatus();
                    break;
                }
                SetRunningCommand(CommandName(command));
                int failure = 1;
                const bool goOn = RunCommand(command, scanner, tiff.get(), failure);
                SetRunningCommand(nullptr);
                if (!goOn) {
                    status = failure;
                    break;
                }
            }
        } catch (const IScannerBase::Exception& error) {
            std::cerr << "IScannerBase::Exception: " << error.what() << "\n";
            status = 1;
        } catch (const CGenericException& error) {
            std::cerr << "CGenericException: " << error.what() << "\n";
            status = 1;
        } catch (const std::exception& error) {
            std::cerr << "std::exception: " << error.what() << "\n";
            status = 1;
        } catch (...) {
            std::cerr << "unknown exception\n";
            status = 1;
        }
        SetRunningCommand(nullptr);
        // Flushes what the commands printed, and tells of a standard output lost on the way, also
        // when a stop signal ended the run first (a Ctrl-C that ended the reader too).
        if (PendingStop() != StopReason::None && status == 0)
            status = StoppedStatus();
        // The host deletes the scanner at shutdown, whatever happened before.
        try {
            scanner.reset();
        } catch (...) {
            std::cerr << "scanhost: the scanner's destructor threw\n";
            status = 1;
        }
        ShutDownDialogHost();
    } catch (const std::exception& error) {
        std::cerr << "scanhost: " << error.what() << "\n";
        return 1;
    }
    return status;
}
