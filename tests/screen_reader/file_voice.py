"""A voice for speech-dispatcher that writes instead of speaking: each message
becomes one line of a file, its markup taken out and its line breaks turned
into spaces, written in one piece before the message is reported spoken.

speech-dispatcher starts it as an output module (on standard input and output,
in the modules' protocol) with the path of its configuration file, whose first
line names the file to write. The generic module with a command would do the
same, but Debian 12's drops a message now and then (it recodes each one with a
wrong length), which a test cannot tell from the screen reader dropping it."""

import html
import os
import re
import sys

MARKUP = re.compile(r'<[^>]*>')
CONTROLS = re.compile(r'[\x00-\x1f\x7f]+')


def reply(*lines):
    sys.stdout.write(''.join(line + '\n' for line in lines))
    sys.stdout.flush()


def block():
    """The lines up to the closing dot, a leading extra dot taken off."""
    lines = []
    for line in sys.stdin:
        line = line.rstrip('\n')
        if line == '.':
            break
        lines.append(line[1:] if line.startswith('..') else line)
    return lines


def main():
    with open(sys.argv[1], encoding='utf-8') as config:
        spoken_file = config.readline().strip()
    for command in sys.stdin:
        command = command.strip()
        if command == 'INIT':
            reply('299-file voice ready', '299 OK LOADED SUCCESSFULLY')
        elif command in ('AUDIO', 'LOGLEVEL'):
            reply(f'207 OK RECEIVING {command} SETTINGS')
            block()
            reply('203 OK AUDIO INITIALIZED' if command == 'AUDIO' else '203 OK LOGLEVEL SET')
        elif command == 'SET':
            reply('203 OK RECEIVING SETTINGS')
            block()
            reply('203 OK SETTINGS RECEIVED')
        elif command == 'LIST VOICES':
            reply('200-ja\tja\tnone', '200-en\ten\tnone', '200 OK VOICE LIST SENT')
        elif command in ('SPEAK', 'CHAR', 'KEY', 'SOUND_ICON'):
            reply('202 OK RECEIVING MESSAGE')
            text = '\n'.join(block())
            reply('200 OK SPEAKING', '701 BEGIN')
            if command != 'SOUND_ICON':
                text = CONTROLS.sub(' ', html.unescape(MARKUP.sub('', text))).strip()
                fd = os.open(spoken_file, os.O_WRONLY | os.O_APPEND)
                os.write(fd, (text + '\n').encode('utf-8'))
                os.close(fd)
            reply('702 END')
        elif command in ('STOP', 'PAUSE'):
            pass  # every message has ended by the time the next command comes
        elif command.startswith('DEBUG'):
            reply('200 OK DEBUGGING ON' if command.startswith('DEBUG ON') else '200 OK DEBUGGING OFF')
        elif command == 'QUIT':
            reply('210 OK QUIT')
            return
        else:
            reply('300 ERR UNKNOWN COMMAND')


if __name__ == '__main__':
    main()
