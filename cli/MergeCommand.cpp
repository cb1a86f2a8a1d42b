/*
 * Adds the merge command, which joins work files by appending their photo lines beneath one shared
 * title and header. The first input sets those two lines and each later one must repeat them
 * exactly. The result is gathered in memory and the target is replaced only after the last input
 * has passed, so an input that is refused leaves the target as it was.
 */
#include "cli/CliCommon.h"

#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileReplacement.h"
#include "platform/StringList.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::cli {
namespace {

struct MergeArguments {
    std::string workFile;
    std::vector<std::string> inputs;
};

int runMerge(const MergeArguments& arguments)
{
    requireFileName("--work", arguments.workFile);
    for (const std::string& input : arguments.inputs)
        requireFileName("WORK", input);
    // As a Make run holds it: no run writes the file while it is replaced.
    FileLock lock;
    // The lock object lives until the function returns, so it covers the reading as well as the
    // replacing. Only InUse ends the command; any other outcome goes on.
    if (lock.tryLock(arguments.workFile) == FileLock::Outcome::InUse)
        throw EFileLocked(arguments.workFile);

    // Built as one text, as TStringList::text() writes lines: a million lines are not a
    // million strings.
    std::string merged;
    std::string title;
    std::string header;
    std::size_t photoLines = 0;
    for (const std::string& input : arguments.inputs) {
        TStringList lines;
        lines.loadFromFile(input);
        if (title.empty() && header.empty()) {
            if (lines.count() < 2 || lines[1] != workFileHeaderLine())
                throw EKelvaraError("\"" + input + "\" is no work file");
            title = lines[0];
            header = lines[1];
            merged.append(title).append("\r\n").append(header).append("\r\n");
        } else if (lines.count() < 2 || lines[0] != title || lines[1] != header) {
            throw EKelvaraError("\"" + input + "\" does not start with the title and header lines of \"" +
                                arguments.inputs.front() + "\"");
        }
        for (std::size_t i = 2; i < lines.count(); ++i)
            merged.append(lines[i]).append("\r\n");
        // Files of fewer than two lines were refused above, so this cannot wrap: inputs of 5 and 4
        // lines count 3 + 2 = 5.
        photoLines += lines.count() - 2;
    }
    // The inputs have all been read by now, so the target may itself be one of them.
    replaceFileContents(arguments.workFile, merged);
    std::printf("Ready: %zu work files, %zu lines\n", arguments.inputs.size(), photoLines);
    std::fflush(stdout);
    return ExitSuccess;
}

} // namespace

Command addMergeCommand(CLI::App& tool)
{
    // Shared with the returned function: parsing fills these fields, and the command reads them,
    // after this function has returned.
    auto arguments = std::make_shared<MergeArguments>();
    CLI::App* merge = tool.add_subcommand(
        "merge", "Joins work files into one: the title and header lines once, then the photo lines of each work "
                 "file in the order given.");
    merge->add_option("--work", arguments->workFile, "The work file to write")->type_name("FILE")->required();
    merge->add_option("WORK", arguments->inputs, "The work files to join, each made by make")
        ->type_name("")
        ->required();
    return {merge, [arguments] { return runMerge(*arguments); }};
}

} // namespace kelvara::cli
