// Installers: the command an archive holds runs after an extraction without
// errors, in the target folder, once the user agrees.
#include "archive/archive.h"
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "driver/driver.h"
#include "listing/listing.h"

static char temp_folder[OWN_PATH_SIZE];

// After the main header. In an archive with a command the names after "--"
// are the command's, not patterns; and an archive that asks for it is
// extracted into a fresh temporary folder, unless a target folder is given.
void prepare_installer(char command) {
    if (!run_command.text[0]) return;
    if (command_arguments.count > 0) {
        file_specs.count = (int16_t)command_arguments.specs_before;
        if (file_specs.count == 0) file_specs.patterns[file_specs.count++] = "*.*";
    }
    if (command == 'E' && run_command.flags & RUN_IN_TEMP_FOLDER && !settings.target_dir[0]) {
        if (host_make_temp_folder(temp_folder, sizeof temp_folder) != 0) stop_with_error("Can't make a temporary folder");
        settings.target_dir = temp_folder;
        settings.fresh_target = true;
    }
}

static void print_command(const char *before, const char *after) {
    out_string(before);
    show_comment(run_command.text);
    out_string(after);
}

// Testing and listing only show the command.
void show_run_command() {
    if (run_command.text[0]) print_command("Installer command : ", "\n");
}

// y answers the question, except under zup open (`asks_always`), where only
// its user's Yes runs anything. The run's exit code is the command's.
void run_installer(bool asks_always) {
    if (!run_command.text[0] || settings.command != 'E' || error_count != 0) return;
    host_stdout_restore();
    if (asks_always || !switch_on('Y')) {
        print_command("Run ", "? ");
        if (!ask_yes_no_quit()) host_exit(1);
    }
    // sh -c 'COMMAND "$@"' PROGRAM ARGUMENTS...: the arguments follow the
    // command's own, and $0 is this file.
    static char line[COMMAND_SIZE + 8];
    append_text(line, append_text(line, 0, sizeof line, run_command.text), sizeof line, " \"$@\"");
    static const char *argv[FILE_SPEC_MAX + 5];
    argv[0] = "/bin/sh";
    argv[1] = "-c";
    argv[2] = line;
    argv[3] = settings.own_path;
    for (int i = 0; i < command_arguments.count; i++) argv[4 + i] = command_arguments.first[i];
    argv[4 + command_arguments.count] = nullptr;
    host_exit(host_run(settings.target_dir, argv));
}

void remove_temp_folder() {
    if (!temp_folder[0]) return;
    static const char *const argv[] = {"/bin/rm", "-rf", "--", temp_folder, nullptr};
    host_run("", argv);
    temp_folder[0] = 0;
}
