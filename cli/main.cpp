// kelvara-cli: Make and Compare without a window, the joining of work files made apart, and the
// clean-up of what Compare found.
#include "cli/CliCommon.h"

#include "components/VerInfo.h"
#include "platform/Paths.h"
#include "platform/TerminalText.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvara::cli {
namespace {

constexpr const char* ToolName = "kelvara-cli";

// "[--recurse] [--jobs N] --work FILE FOLDER": a command's words as its options define them.
std::string commandWords(const CLI::App& command)
{
    std::string words;
    const auto add = [&words](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
    for (const CLI::Option* option : command.get_options()) {
        if (option == command.get_help_ptr() || option == command.get_version_ptr() || option->get_positional())
            continue;
        std::string word =
            option->get_lnames().empty() ? "-" + option->get_snames().front() : "--" + option->get_lnames().front();
        if (!option->get_type_name().empty())
            word += " " + option->get_type_name();
        add(option->get_required() ? word : "[" + word + "]");
    }
    for (const CLI::Option* option : command.get_options())
        if (option->get_positional()) {
            const std::string word = option->get_name() + (option->get_items_expected_max() > 1 ? "..." : "");
            add(option->get_required() ? word : "[" + word + "]");
        }
    return words;
}

// The usage lines spell every command out in full, where the parser's own say only "[OPTIONS]".
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        std::vector<std::string> lines;
        if (app->get_parent() != nullptr)
            lines.push_back(name + " " + commandWords(*app));
        else
            for (const CLI::App* command : app->get_subcommands({}))
                if (!command->get_group().empty())
                    lines.push_back(name + " " + command->get_name() + " " + commandWords(*command));
        std::string text;
        for (const std::string& line : lines)
            text += (text.empty() ? "usage: " : "       ") + line + "\n";
        return text;
    }
};

// The command the line named, or nothing.
const CLI::App* givenCommand(const CLI::App& tool)
{
    const std::vector<const CLI::App*> commands = tool.get_subcommands(
        [](const CLI::App* command) { return command->parsed() && !command->get_group().empty(); });
    return commands.empty() ? nullptr : commands.front();
}

std::size_t editDistance(const std::string& from, const std::string& to)
{
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The first word nobody took, named, with the option that was probably meant. (The
// parser's own text lists the words back to front.)
std::string unexpectedWordText(const CLI::App& tool)
{
    const std::vector<std::string> words = tool.remaining(true);
    if (words.empty())
        return "unexpected words";
    const std::string& word = words.front();
    const CLI::App* command = givenCommand(tool);
    if (word.size() < 2 || word[0] != '-')
        return command ? "unexpected '" + word + "'" : "unknown command '" + word + "'";
    std::string text = "unknown option '" + word + "'";
    const std::string typed = word.substr(0, word.find('='));
    std::string nearest;
    std::size_t nearestDistance = 3; // further than this is no slip of the keyboard
    for (const CLI::App* app : {command, &tool}) {
        if (app == nullptr)
            continue;
        for (const CLI::Option* option : app->get_options())
            for (const std::string& name : option->get_lnames())
                if (const std::size_t distance = editDistance(typed, "--" + name); distance < nearestDistance) {
                    nearest = "--" + name;
                    nearestDistance = distance;
                }
    }
    if (!nearest.empty())
        text += "; did you mean '" + nearest + "'?";
    return text;
}

// Wrong words: what was wrong, how the command is used, and where to read more.
int reportUsageError(const CLI::App& tool, const std::string& message)
{
    const CLI::App* shown = &tool;
    std::string name = ToolName;
    if (const CLI::App* command = givenCommand(tool)) {
        shown = command;
        name += " " + shown->get_name();
    }
    std::fprintf(stderr, "%s: %s\n%sRun '%s --help' for more.\n", ToolName, message.c_str(),
                 UsageFormatter().make_usage(shown, name).c_str(), name.c_str());
    return ExitUsage;
}

int runTool(int argc, char** argv)
{
    CLI::App tool("Finds duplicate photos by their visual content, without a window.", ToolName);
    tool.formatter(std::make_shared<UsageFormatter>());
    // As the hand-written line took them: the last of a repeated option counts.
    tool.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    tool.set_version_flag("--version",
                          [] { return std::string(ToolName) + " " + TVersionInfo(programFile()).FileVersion; });
    // At most one command; a line without one is reported after the words nobody took.
    tool.require_subcommand(0, 1);
    const Command commands[] = {addMakeCommand(tool), addMergeCommand(tool), addCompareCommand(tool),
                                addTrashCommand(tool)};
    for (const Command& command : commands)
        command.options->group("Commands");
    // Set after the commands are made: each copies the footer it finds.
    tool.footer("Run 'kelvara-cli COMMAND --help' for the options of a command.");
    // "kelvara-cli help" has always shown the help; it stays, unlisted.
    CLI::App* help = tool.add_subcommand("help")->group("");

    try {
        tool.parse(argc, argv);
        for (const Command& command : commands)
            if (command.options->parsed())
                return command.run();
        if (help->parsed()) {
            std::fputs(tool.get_formatter()->make_help(&tool, ToolName, CLI::AppFormatMode::Normal).c_str(), stdout);
            return ExitSuccess;
        }
        return reportUsageError(tool, "no command given");
    } catch (const CLI::CallForHelp&) {
        // Help of the command it followed, or of the tool.
        std::fputs(tool.help().c_str(), stdout);
        return ExitSuccess;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return ExitSuccess;
    } catch (const CLI::ExtrasError&) {
        return reportUsageError(tool, unexpectedWordText(tool));
    } catch (const CLI::ParseError& error) {
        return reportUsageError(tool, error.what());
    } catch (const UsageError& error) {
        return reportUsageError(tool, error.what());
    }
}

} // namespace
} // namespace kelvara::cli

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // Set before any thread starts (mallopt is not thread-safe: NOLINT below).
    if (argc > 1 && std::string_view(argv[1]) == "make") {
        // Make asks for the same large decoder buffers photo after photo (a progressive photo's
        // coefficients take tens of MB). Served straight from the system, each one is handed
        // back when freed and faulted in afresh for the next photo, which costs more than the
        // decode itself on some machines; kept in the heap (up to glibc's largest threshold),
        // they are reused.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);   // NOLINT(concurrency-mt-unsafe)
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024); // NOLINT(concurrency-mt-unsafe)
        mallopt(M_TOP_PAD, 64 * 1024 * 1024);          // NOLINT(concurrency-mt-unsafe)
    } else {
        // Compare's big buffers (work file, key order, report page) come and go. glibc raises
        // its threshold for giving memory straight from the system each time such a buffer
        // is freed, so later ones land in the heap, where freed room stays resident and the
        // report grows into it: a fixed threshold hands every big buffer back when freed.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024); // NOLINT(concurrency-mt-unsafe)
        // The check of the sets reads photo after photo, each read taking and freeing the
        // heap's top. With glibc's small margin the heap is trimmed after each photo and the
        // next one faults its pages in afresh, zeroed: on the wallpaper corpus that made
        // compare --json 8 times slower. Pages of the margin never written are not resident.
        mallopt(M_TOP_PAD, 64 * 1024 * 1024); // NOLINT(concurrency-mt-unsafe)
    }
#endif
    try {
        return kelvara::cli::runTool(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvara-cli: %s\n", kelvara::textFor(stderr, error.what()).c_str());
        return kelvara::cli::ExitFailure;
    }
}
