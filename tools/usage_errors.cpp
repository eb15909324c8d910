// Usage errors in the tool's own words; the parser's messages are not shown.
#include "usage_errors.h"

#include <algorithm>
#include <map>
#include <vector>

#include "text.h"

namespace dtool {

namespace {

// What each option with a value accepts, as the usage error says it.
const std::map<std::string, std::string> kAccepted = {
    {"--fs", "udf or iso"},
    {"--block-size", "512, 1024, 2048 or 4096"},
    {"--session", "a sector number (LBA)"},
    {"--session-number", "a session number from 1 to 99"},
    {"--cache", "0, or 2K to 1024M (a number of bytes, suffix K or M)"},
    {"--jobs", "1 to 64"},
};

std::string quoted(const std::string &text) { return "'" + escapeForTerminal(text, localeIsUtf8()) + "'"; }

// The option named `name` ("--fs", "-l") of `app` or of an application above
// it (options fall through to the parent).
const CLI::Option *findOption(const CLI::App *app, const std::string &name)
{
    for (; app; app = app->get_parent())
        for (const CLI::Option *o : app->get_options())
            if (!o->get_positional() && o->check_name(name))
                return o;
    return nullptr;
}

bool takesValue(const CLI::Option *o) { return o->get_expected_max() > 0; }

// A walk over argv as the parser takes it: the first option no application
// knows, the first word that is no command, and the last value given to each
// option.
struct Words {
    std::string unknownOption;
    std::string unknownCommand;
    std::map<std::string, std::string> values; // by every name of the option
};

Words readWords(const CLI::App &app, int argc, char **argv)
{
    Words w;
    const CLI::App *current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            break;
        if (a.size() > 1 && a[0] == '-') {
            const size_t equals = a.find('=');
            std::string name = a.substr(0, equals);
            std::string value;
            bool inline_ = equals != std::string::npos;
            if (inline_)
                value = a.substr(equals + 1);
            if (name.size() > 2 && name[1] != '-') {
                // -lR (flags together) or -j4 (a value joined to its option).
                for (size_t k = 1; k < name.size(); ++k) {
                    const CLI::Option *o = findOption(current, std::string("-") + name[k]);
                    if (!o) {
                        w.unknownOption = std::string("-") + name[k];
                        return w;
                    }
                    if (takesValue(o)) {
                        value = name.substr(k + 1);
                        name = std::string("-") + name[k];
                        inline_ = true;
                        break;
                    }
                }
                if (!inline_)
                    continue;
            }
            const CLI::Option *o = findOption(current, name);
            if (!o) {
                w.unknownOption = name;
                return w;
            }
            if (!takesValue(o))
                continue;
            if (!inline_ && i + 1 < argc)
                value = argv[++i];
            for (const std::string &n : o->get_lnames())
                w.values["--" + n] = value;
            for (const std::string &n : o->get_snames())
                w.values["-" + n] = value;
            continue;
        }
        if (current == &app) {
            const auto subs = app.get_subcommands([&](const CLI::App *s) { return s->check_name(a); });
            if (subs.empty()) {
                w.unknownCommand = a;
                return w;
            }
            current = subs.front();
        }
    }
    return w;
}

// Every option of `sub` and of the applications above it.
std::vector<const CLI::Option *> allOptions(const CLI::App *sub)
{
    std::vector<const CLI::Option *> all;
    for (; sub; sub = sub->get_parent())
        for (const CLI::Option *o : sub->get_options())
            all.push_back(o);
    return all;
}

// The option a parser message is about: the one whose name leads the message
// ("--block-size: ...") or follows "Could not convert: ".
const CLI::Option *subjectOf(const std::string &message, const CLI::App *sub)
{
    const CLI::Option *best = nullptr;
    size_t bestLength = 0;
    for (const CLI::Option *o : allOptions(sub)) {
        const std::string name = o->get_name();
        if (name.empty() || name.size() <= bestLength)
            continue;
        if (message.rfind(name + ":", 0) == 0 || message.find(": " + name + " =") != std::string::npos) {
            best = o;
            bestLength = name.size();
        }
    }
    return best;
}

// "IMAGE [PATH] DEST": the words without brackets are required.
std::vector<std::string> requiredWords(const std::string &name)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < name.size()) {
        size_t j = name.find(' ', i);
        if (j == std::string::npos)
            j = name.size();
        const std::string word = name.substr(i, j - i);
        if (!word.empty() && word[0] != '[')
            words.push_back(word);
        i = j + 1;
    }
    return words;
}

// A positional as the usage writes it: IMAGE, [PATH...], PATH...; a name of
// several words ("IMAGE [PATH] DEST") as it stands.
std::string positionalName(const CLI::Option *o)
{
    const std::string &name = o->get_name();
    if (name.find(' ') != std::string::npos)
        return name;
    const std::string shown = name + (o->get_items_expected_max() > 1 ? "..." : "");
    return o->get_required() ? shown : "[" + shown + "]";
}

class Formatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option *o) const override
    {
        return o->get_positional() ? positionalName(o) : CLI::Formatter::make_option_usage(o);
    }
    // An option's value by its name alone (N, SIZE, udf|iso): the parser's
    // type, check and exclusion marks are left to the description.
    std::string make_option_opts(const CLI::Option *o) const override
    {
        if (o->get_positional() || !takesValue(o))
            return std::string();
        const std::string type = o->get_type_name();
        return " " + type.substr(0, type.find(':'));
    }
};

} // namespace

std::shared_ptr<CLI::Formatter> usageFormatter()
{
    auto formatter = std::make_shared<Formatter>();
    formatter->label("SUBCOMMAND", "COMMAND");
    return formatter;
}

std::string explainUsageError(const CLI::App &app, const CLI::ParseError &error, int argc, char **argv)
{
    const Words words = readWords(app, argc, argv);
    if (!words.unknownOption.empty())
        return "unknown option " + quoted(words.unknownOption);
    if (!words.unknownCommand.empty())
        return "unknown command " + quoted(words.unknownCommand);
    const auto chosen = app.get_subcommands();
    const CLI::App *sub = chosen.empty() ? nullptr : chosen.front();
    const std::string message = error.what();

    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        if (!sub)
            return "no command given";
        for (const CLI::Option *o : sub->get_options())
            if (o->get_positional() && o->get_required() && o->count() == 0)
                return "missing " + requiredWords(o->get_name()).front();
        return "missing argument";
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&error)) {
        std::vector<std::string> extra = sub ? sub->remaining() : std::vector<std::string>();
        if (extra.empty())
            extra = app.remaining(true);
        std::string shown;
        for (const std::string &e : extra)
            shown += (shown.empty() ? "" : " ") + quoted(e);
        return "too many arguments" + (shown.empty() ? "" : ": " + shown);
    }
    const CLI::Option *subject = subjectOf(message, sub ? sub : &app);
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) && subject) {
        if (!subject->get_positional())
            return "missing value for " + subject->get_name();
        const std::vector<std::string> required = requiredWords(subject->get_name());
        const size_t given = subject->count();
        if (given < required.size())
            return "missing " + required[given];
        return "too many arguments";
    }
    if ((dynamic_cast<const CLI::ValidationError *>(&error) || dynamic_cast<const CLI::ConversionError *>(&error)) &&
        subject && !subject->get_positional()) {
        const std::string name = subject->get_name();
        const auto value = words.values.find(name);
        const auto accepted = kAccepted.find(name);
        return "invalid value " + (value != words.values.end() ? quoted(value->second) + " " : std::string()) +
               "for " + name + (accepted != kAccepted.end() ? ": give " + accepted->second : std::string());
    }
    if (dynamic_cast<const CLI::ExcludesError *>(&error)) {
        std::vector<std::pair<size_t, std::string>> named;
        for (const CLI::Option *o : allOptions(sub ? sub : &app)) {
            const size_t at = message.find(o->get_name());
            if (!o->get_positional() && at != std::string::npos)
                named.emplace_back(at, o->get_name());
        }
        std::sort(named.begin(), named.end());
        if (named.size() >= 2)
            return named[0].second + " and " + named[1].second + " cannot be given together";
    }
    return "invalid command line";
}

} // namespace dtool
