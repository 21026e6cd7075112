// SPDX-License-Identifier: BSD-3-Clause
#include "command_line.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <iomanip>
#include <vector>

#include "pinhole.h"

namespace upnpclient::cli {

namespace {

constexpr const char kOptionsHelp[] =
    "Options:\n"
    "  --host-ip ADDRESS  this host's IPv4 address for the UPnP stack and the\n"
    "                     mappings (default: the address of the interface "
    "that\n"
    "                     faces the default gateway)\n"
    "  --host-port PORT   the UPnP stack's port (default 0: any free port)\n"
    "  --interface NAME   reach the gateway by this interface: discovery, "
    "this\n"
    "                     host's address and PCP follow its route, whose\n"
    "                     gateway (or point-to-point peer) is taken\n"
    "  --gateway ADDRESS  take the router at ADDRESS for the gateway instead "
    "of\n"
    "                     the default gateway (a tunnel's far end, a second\n"
    "                     router)\n"
    "  --timeout SECONDS  give up on the gateway after SECONDS, from 1 to "
    "3600\n"
    "                     (default 6; UPnP devices answer within 5)\n"
    "  --protocol auto|upnp|pcp|natpmp\n"
    "                     how external-ip, add, add-random, delete and keep\n"
    "                     reach the gateway (default auto: all three at once,\n"
    "                     UPnP when it answers within 250 ms of the others,\n"
    "                     else PCP, else NAT-PMP)\n"
    "  -6, --ipv6         add, delete, keep and list work on this host's IPv6\n"
    "                     pinholes in the router's firewall (no "
    "INTERNAL_PORT;\n"
    "                     --lease from 1 to 86400, default 3600); add,\n"
    "                     delete and keep ask the IPv6 router by PCP where it\n"
    "                     has no UPnP\n"
    "  --json             print the result as one JSON document, and a "
    "failure as\n"
    "                     {\"error\": {...}} on standard error\n"
    "  -v, --verbose      tell on standard error what the tool does, step by\n"
    "                     step; -vv (or -v twice) adds the library's own log\n"
    "                     lines\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n";

constexpr const char kArgumentsHelp[] =
    "PORT and INTERNAL_PORT are numbers from 1 to 65535; PROTOCOL is tcp or\n"
    "udp, in any letter case.\n";

struct Option {
    std::string_view shortName;  // empty when there is none
    std::string_view longName;
    bool takesValue;
    // The commands that take it, separated by spaces; empty for every one.
    std::string_view commands;
};

bool TakenBy(const Option &option, std::string_view command) {
    std::string_view rest = option.commands;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (rest.substr(0, space) == command) return true;
        rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
    }
    return false;
}

// "the add command", "the add and keep commands".
std::string CommandsText(std::string_view commands) {
    const std::size_t space = commands.rfind(' ');
    if (space == std::string_view::npos)
        return "the " + std::string(commands) + " command";
    return "the " + std::string(commands.substr(0, space)) + " and " +
           std::string(commands.substr(space + 1)) + " commands";
}

constexpr Option kOptions[] = {
    {"-h", "--help", false, ""},       {"-V", "--version", false, ""},
    {"-v", "--verbose", false, ""},    {"", "--json", false, ""},
    {"", "--host-ip", true, ""},       {"", "--host-port", true, ""},
    {"", "--interface", true, ""},     {"", "--gateway", true, ""},
    {"", "--timeout", true, ""},       {"", "--protocol", true, ""},
    {"", "--write", false, "doctor"},  {"", "--interval", true, "keep"},
    {"", "--lease", true, "add keep"}, {"", "--replace", false, "add"},
    {"-6", "--ipv6", false, ""},       {"", "--on-change", true, "keep"},
};

// The longest interval of keep: a day.
constexpr int kMaxIntervalSeconds = 86400;
// The longest wait for the gateway: an hour.
constexpr int kMaxTimeoutSeconds = 3600;

// A decimal number from lowest to highest (at most 999999), digits only.
std::optional<int> ParseNumber(std::string_view text, int lowest, int highest) {
    // Six digits hold every number asked for; more can only be too large.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

const Command *FindCommand(std::string_view name) {
    const std::vector<Command> &commands = Commands();
    const auto found = std::find_if(
        commands.begin(), commands.end(),
        [name](const Command &command) { return command.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

std::string_view Summary(const Command &command) {
    return command.help.substr(0, command.help.find('\n'));
}

// "map a port" as the sentence "Map a port.".
std::string Sentence(std::string_view phrase) {
    std::string sentence(phrase);
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    return sentence + '.';
}

UsageError Refuse(std::string message, const Command *command = nullptr) {
    return {std::move(message), command};
}

std::string Quote(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A mapping's ports start at 1: 0 would ask the gateway for a wildcard
// (716) or an internal port that nothing listens on.
std::optional<int> ParseMappingPort(std::string_view text) {
    return ParseNumber(text, 1, 65535);
}

std::string NotAPort(std::string_view text, int lowest = 1) {
    return Quote(text) + " is not a port: give a number from " +
           std::to_string(lowest) + " to 65535";
}

// auto, upnp, pcp or natpmp.
std::optional<Via> ParseVia(std::string_view text) {
    if (text == "auto") return Via::kAuto;
    if (text == "upnp") return Via::kUpnp;
    if (text == "pcp") return Via::kPcp;
    if (text == "natpmp") return Via::kNatPmp;
    return std::nullopt;
}

// tcp or udp, in any letter case.
std::optional<Protocol> ParseProtocol(std::string_view text) {
    const auto equalsIgnoringCase = [text](std::string_view word) {
        return std::equal(text.begin(), text.end(), word.begin(), word.end(),
                          [](char a, char b) {
                              return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
                          });
    };
    if (equalsIgnoringCase("tcp")) return Protocol::kTcp;
    if (equalsIgnoringCase("udp")) return Protocol::kUdp;
    return std::nullopt;
}

// A dotted IPv4 address: four decimal parts from 0 to 255.
bool IsIPv4Address(std::string_view text) {
    // inet_pton() takes exactly the dotted-decimal form, without the
    // shorthands ("10.1", "0x0a.0.0.1") that inet_aton() would accept.
    in_addr address;
    return text.find('\0') == std::string_view::npos &&
           inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// Whether a dotted IPv4 address is the address of one of this host's
// interfaces.
bool IsAddressOfThisHost(std::string_view text) {
    in_addr wanted;
    if (inet_pton(AF_INET, std::string(text).c_str(), &wanted) != 1)
        return false;
    // When the host cannot list them, the UPnP stack will tell.
    const std::optional<std::string> name = InterfaceWithAddress(wanted);
    return !name || !name->empty();
}

// One mapping's PORT PROTOCOL [INTERNAL_PORT], checked in order.
std::optional<UsageError> ParseOneMapping(
    const Command &command, const std::vector<std::string_view> &words,
    MappingArguments *mapping) {
    const std::string prefix = std::string(command.name) + ": ";
    const std::optional<int> port = ParseMappingPort(words[0]);
    if (!port) return Refuse(prefix + NotAPort(words[0]), &command);
    const std::optional<Protocol> protocol = ParseProtocol(words[1]);
    if (!protocol)
        return Refuse(
            prefix + Quote(words[1]) + " is not a protocol: give tcp or udp",
            &command);
    mapping->port = *port;
    mapping->protocol = *protocol;
    mapping->internalPort = *port;
    if (words.size() == 3) {
        const std::optional<int> internalPort = ParseMappingPort(words[2]);
        if (!internalPort) return Refuse(prefix + NotAPort(words[2]), &command);
        mapping->internalPort = *internalPort;
    }
    return std::nullopt;
}

// The words of each mapping of kMappingGroups: PORT PROTOCOL, and
// INTERNAL_PORT unless the word after it is a protocol, which makes it the
// next mapping's PORT.
std::vector<std::vector<std::string_view>> Groups(
    const std::vector<std::string_view> &words) {
    std::vector<std::vector<std::string_view>> groups;
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t size = std::min<std::size_t>(2, words.size() - at);
        if (size == 2 && at + 2 < words.size() &&
            !(at + 3 < words.size() && ParseProtocol(words[at + 3])))
            size = 3;
        groups.emplace_back(words.begin() + static_cast<long>(at),
                            words.begin() + static_cast<long>(at + size));
        at += size;
    }
    return groups;
}

// The positional arguments of a command, checked in order.
std::optional<UsageError> ParseMapping(
    const Command &command, const std::vector<std::string_view> &words,
    Invocation *invocation) {
    const std::string prefix = std::string(command.name) + ": ";
    std::size_t required = 0;
    std::size_t allowed = 0;
    switch (command.arguments) {
        case Arguments::kNone:
            break;
        case Arguments::kPortProtocol:
            required = allowed = 2;
            break;
        case Arguments::kPortProtocolInternalPort:
            required = 2;
            allowed = 3;
            break;
        case Arguments::kMappingGroups:
            required = 2;
            allowed = words.size();
            break;
    }
    if (words.size() < required)
        return Refuse(
            prefix + "missing " + (words.empty() ? "PORT" : "PROTOCOL"),
            &command);
    if (words.size() > allowed)
        return Refuse(prefix + "unexpected argument " + Quote(words[allowed]),
                      &command);
    if (required == 0) return std::nullopt;
    for (const std::vector<std::string_view> &group : Groups(words)) {
        // A word left over: a port without its protocol, or a protocol
        // that the tool does not know after the last mapping's ports.
        if (group.size() < 2)
            return Refuse(
                prefix +
                    (ParseMappingPort(group[0])
                         ? "missing PROTOCOL after " + Quote(group[0])
                         : Quote(group[0]) + " is not a protocol: give tcp "
                                             "or udp"),
                &command);
        MappingArguments mapping;
        if (std::optional<UsageError> error =
                ParseOneMapping(command, group, &mapping))
            return error;
        for (const MappingArguments &before : invocation->mappings)
            if (before.port == mapping.port &&
                before.protocol == mapping.protocol)
                return Refuse(prefix +
                                  PortName(mapping.port, mapping.protocol) +
                                  " is given twice",
                              &command);
        invocation->mappings.push_back(mapping);
    }
    invocation->mapping = invocation->mappings.front();
    return std::nullopt;
}

// What -6 takes: its commands, a port that a pinhole opens as it is, a
// lease that a pinhole can have, UPnP or PCP.
std::optional<UsageError> CheckIPv6(
    const Invocation &invocation, const std::vector<std::string_view> &words) {
    const Command *command = invocation.command;
    const Options &options = invocation.options;
    if (!ServesPinholes(command->name))
        return Refuse("option '-6' is for add, delete, keep and list only",
                      command);
    if (invocation.mappings.size() > 1)
        return Refuse(std::string(command->name) +
                          " -6: one pinhole at a time: give one PORT PROTOCOL",
                      command);
    if (words.size() > 2)
        return Refuse(std::string(command->name) +
                          " -6: no INTERNAL_PORT: a pinhole opens the port "
                          "itself",
                      command);
    if (options.replace)
        return Refuse("option '--replace' is for IPv4 mappings only", command);
    if (options.leaseSeconds &&
        (*options.leaseSeconds < 1 ||
         *options.leaseSeconds > QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS))
        return Refuse("--lease: a pinhole's lease is from 1 to " +
                          std::to_string(QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS) +
                          " seconds",
                      command);
    if (options.via == Via::kNatPmp)
        return Refuse(
            "-6: NAT-PMP maps IPv4 only; give -6 with auto, upnp or pcp",
            command);
    return std::nullopt;
}

}  // namespace

std::variant<Invocation, UsageError> ParseCommandLine(int argc,
                                                      const char *const *argv) {
    Invocation invocation;
    std::vector<std::string_view> words;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    // The commands' own options given, to check against the command once
    // known.
    std::vector<const Option *> commandOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // "-1" is a (bad) number, for the port check to name, not an option.
        // "-6" alone is the option.
        const bool isOption =
            argument == "-6" || (argument.size() >= 2 && argument[0] == '-' &&
                                 !(argument[1] >= '0' && argument[1] <= '9'));
        if (optionsEnded || !isOption) {
            words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-vv") {
            invocation.options.verbosity += 2;
            continue;
        }
        // "--name=value" or "--name value" for the options that take one.
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const auto option = std::find_if(
            std::begin(kOptions), std::end(kOptions), [name](const Option &o) {
                return name == o.shortName || name == o.longName;
            });
        if (option == std::end(kOptions))
            return Refuse("unknown option " + Quote(name));
        std::string_view value;
        if (equals != std::string_view::npos) {
            if (!option->takesValue)
                return Refuse("option " + Quote(name) + " takes no value");
            value = argument.substr(equals + 1);
        } else if (option->takesValue) {
            if (i + 1 == argc)
                return Refuse("option " + Quote(name) + " needs a value");
            value = argv[++i];
        }

        const std::string_view longName = option->longName;
        if (!option->commands.empty()) commandOptions.push_back(&*option);
        if (longName == "--help") {
            help = true;
        } else if (longName == "--version") {
            version = true;
        } else if (longName == "--verbose") {
            ++invocation.options.verbosity;
        } else if (longName == "--json") {
            invocation.options.json = true;
        } else if (longName == "--host-ip") {
            if (!IsIPv4Address(value))
                return Refuse("--host-ip: " + Quote(value) +
                              " is not an IPv4 address");
            if (!IsAddressOfThisHost(value))
                return Refuse("--host-ip: " + Quote(value) +
                              " is not an address of this host");
            invocation.options.hostAddress = std::string(value);
        } else if (longName == "--interface") {
            if (value.empty() || value.size() >= IF_NAMESIZE ||
                if_nametoindex(std::string(value).c_str()) == 0)
                return Refuse("--interface: " + Quote(value) +
                              " is not an interface of this host");
            invocation.options.interfaceName = std::string(value);
        } else if (longName == "--gateway") {
            if (!IsIPv4Address(value))
                return Refuse("--gateway: " + Quote(value) +
                              " is not an IPv4 address");
            invocation.options.gateway = std::string(value);
        } else if (longName == "--protocol") {
            const std::optional<Via> via = ParseVia(value);
            if (!via)
                return Refuse("--protocol: " + Quote(value) +
                              " is not a protocol: give auto, upnp, pcp or "
                              "natpmp");
            invocation.options.via = *via;
        } else if (longName == "--write") {
            invocation.options.write = true;
        } else if (longName == "--interval" || longName == "--timeout") {
            const bool interval = longName == "--interval";
            const int most =
                interval ? kMaxIntervalSeconds : kMaxTimeoutSeconds;
            const std::optional<int> seconds = ParseNumber(value, 1, most);
            if (!seconds)
                return Refuse(std::string(longName) + ": " + Quote(value) +
                              " is not a number of seconds from 1 to " +
                              std::to_string(most));
            (interval ? invocation.options.intervalSeconds
                      : invocation.options.timeoutSeconds) = *seconds;
        } else if (longName == "--lease") {
            const std::optional<int> seconds =
                ParseNumber(value, 0, QUVO_UPNP_LEASE_MAX_SECONDS);
            if (!seconds)
                return Refuse("--lease: " + Quote(value) +
                              " is not a number of seconds from 0 to " +
                              std::to_string(QUVO_UPNP_LEASE_MAX_SECONDS));
            invocation.options.leaseSeconds = *seconds;
        } else if (longName == "--replace") {
            invocation.options.replace = true;
        } else if (longName == "--ipv6") {
            invocation.options.ipv6 = true;
        } else if (longName == "--on-change") {
            if (value.empty())
                return Refuse("--on-change: give a command to run");
            invocation.options.onChange = std::string(value);
        } else {
            // The stack's port may be 0, for any free one.
            const std::optional<int> port = ParseNumber(value, 0, 65535);
            if (!port) return Refuse("--host-port: " + NotAPort(value, 0));
            invocation.options.hostPort = *port;
        }
    }

    if (version) {
        invocation.request = Request::kVersion;
        return invocation;
    }
    if (words.empty()) {
        if (help) {
            invocation.request = Request::kToolHelp;
            return invocation;
        }
        return Refuse("no command given");
    }
    // "help [COMMAND]" is the same as "--help" and "COMMAND --help".
    if (words.front() == "help") {
        if (words.size() > 2)
            return Refuse("help: unexpected argument " + Quote(words[2]));
        if (words.size() == 1) {
            invocation.request = Request::kToolHelp;
            return invocation;
        }
        words.erase(words.begin());
        help = true;
    }
    invocation.command = FindCommand(words.front());
    if (invocation.command == nullptr)
        return Refuse("unknown command " + Quote(words.front()));
    for (const Option *commandOption : commandOptions)
        if (!TakenBy(*commandOption, invocation.command->name))
            return Refuse("option " + Quote(commandOption->longName) +
                              " is for " +
                              CommandsText(commandOption->commands) + " only",
                          invocation.command);
    if (help) {
        invocation.request = Request::kCommandHelp;
        return invocation;
    }
    const Via via = invocation.options.via;
    if (via != Via::kAuto && !invocation.command->needsDiscovery)
        return Refuse(
            "option '--protocol' is for the commands that reach the "
            "gateway",
            invocation.command);
    if ((via == Via::kPcp || via == Via::kNatPmp) &&
        invocation.command->pcpHandler == nullptr)
        return Refuse(std::string(invocation.command->name) +
                          " needs UPnP: PCP and NAT-PMP serve only "
                          "external-ip, add, add-random, delete and keep",
                      invocation.command);
    words.erase(words.begin());
    if (std::optional<UsageError> error =
            ParseMapping(*invocation.command, words, &invocation))
        return *error;
    if (invocation.options.ipv6)
        if (std::optional<UsageError> error = CheckIPv6(invocation, words))
            return *error;
    return invocation;
}

void PrintToolHelp(std::ostream &out) {
    out << "usage: upnpclient [OPTIONS] COMMAND [ARGUMENTS]\n\n"
           "Manages the port mappings of this host's default gateway: its "
           "UPnP Internet\ngateway device, or else its PCP or NAT-PMP "
           "server.\n\nCommands:\n";
    std::size_t width = 0;
    for (const Command &command : Commands())
        width = std::max(width, command.name.size());
    for (const Command &command : Commands()) {
        out << "  " << std::left << std::setw(static_cast<int>(width + 2))
            << command.name << Summary(command) << '\n';
    }
    out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << "help"
        << "show this help, or with COMMAND that command's help\n";
    out << '\n' << kOptionsHelp << "\nOptions of one command:\n";
    for (const Command &command : Commands()) {
        if (!command.optionsHelp.empty())
            out << "  " << command.name << ":\n" << command.optionsHelp;
    }
    out << '\n'
        << kArgumentsHelp
        << "Every command but local-ip and report-server first looks for the "
           "gateway, for\nup to --timeout seconds. Exit status: 0 done, "
           "1 failed, 2 usage error.\n'upnpclient help COMMAND' or "
           "'upnpclient COMMAND --help' tells more\nabout a command.\n";
}

void PrintCommandHelp(std::ostream &out, const Command &command) {
    const std::string_view synopsis = Synopsis(command.arguments);
    out << "usage: upnpclient [OPTIONS] " << command.name
        << (synopsis.empty() ? "" : " ") << synopsis << "\n\n"
        << Sentence(Summary(command)) << '\n';
    const std::size_t details = command.help.find('\n');
    if (details != std::string_view::npos)
        out << '\n' << command.help.substr(details + 1) << '\n';
    out << '\n' << kOptionsHelp << command.optionsHelp;
    if (command.arguments != Arguments::kNone) out << '\n' << kArgumentsHelp;
}

}  // namespace upnpclient::cli
