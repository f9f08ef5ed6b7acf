; System area of the Velk boot floppy: boot sector, both FATs and an empty
; root directory of a 1.44 MB FAT12 floppy (33 sectors). make_base_image
; puts the kernel VELK.SYS behind it to make the base image.
;
; The boot code reports on COM1 and on the screen, one line each:
;   BOOT OK from drive XX      XX = BIOS drive number in DL at entry
;   FILE NNNNNNNNEEE           every root directory entry in use
;   BOOT END
; and then writes 0x10 to port 0xF4 (QEMU isa-debug-exit: exit code 33) and
; halts. Works from a floppy and from an El Torito floppy-emulation CD.
;
; nasm -f bin -o system-area.img boot.asm

        bits 16
        cpu 386
        org 0x7C00

SECTOR          equ 512
ROOT_LBA        equ 19
ROOT_SECTORS    equ 14
ROOT_ENTRIES    equ 224
DIR_BUFFER      equ 0x7E00          ; root directory is read right behind us
COM1            equ 0x3F8
DEBUG_EXIT_PORT equ 0xF4
DEBUG_EXIT_CODE equ 0x10            ; QEMU exits with (0x10 << 1) | 1 = 33
READ_TRIES      equ 4

; Cylinder, head and sector of the root directory on an 18-sector, 2-head floppy.
ROOT_CYLINDER   equ ROOT_LBA / (18 * 2)
ROOT_HEAD       equ (ROOT_LBA / 18) % 2
ROOT_SECTOR     equ ROOT_LBA % 18 + 1

; ---------------------------------------------------------------- boot sector
        jmp short entry
        nop
        db "VELKBOOT"               ; OEM name
        dw SECTOR                   ; bytes per sector
        db 1                        ; sectors per cluster
        dw 1                        ; reserved sectors
        db 2                        ; number of FATs
        dw ROOT_ENTRIES             ; root directory entries
        dw 2880                     ; total sectors
        db 0xF0                     ; media descriptor
        dw 9                        ; sectors per FAT
        dw 18                       ; sectors per track
        dw 2                        ; heads
        dd 0                        ; hidden sectors
        dd 0                        ; total sectors (32-bit)
        db 0                        ; drive number
        db 0                        ; reserved
        db 0x29                     ; extended boot signature
        dd 0x56454C4B               ; volume serial number
        db "NO NAME    "            ; volume label, 11 bytes
        db "FAT12   "               ; file system type, 8 bytes

entry:
        cli
        jmp 0x0000:normalised       ; some BIOSes enter at 07C0:0000
normalised:
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov [boot_drive], dl

        call serial_init

        mov si, msg_boot_ok
        call print
        mov al, [boot_drive]
        call print_hex
        call print_newline

        ; Read the whole root directory in one call, resetting between tries.
        mov di, READ_TRIES
.read:
        mov ax, 0x0200 | ROOT_SECTORS
        mov bx, DIR_BUFFER
        mov cx, (ROOT_CYLINDER << 8) | ROOT_SECTOR
        mov dh, ROOT_HEAD
        mov dl, [boot_drive]
        int 0x13
        jnc .scan
        mov [disk_status], ah
        xor ah, ah
        mov dl, [boot_drive]
        int 0x13
        dec di
        jnz .read
        mov si, msg_disk_error
        call print
        mov al, [disk_status]
        call print_hex
        call print_newline
        jmp finish

.scan:
        mov bx, DIR_BUFFER
        mov cx, ROOT_ENTRIES
.entry:
        mov al, [bx]
        test al, al                 ; 0x00: end of directory
        jz finish
        cmp al, 0xE5                ; deleted
        je .next
        test byte [bx + 11], 0x08   ; volume label, also long-name entries
        jnz .next
        mov si, msg_file
        call print
        mov si, bx
        mov dx, 11
.name:
        lodsb
        call putc
        dec dx
        jnz .name
        call print_newline
.next:
        add bx, 32
        loop .entry

finish:
        mov si, msg_end
        call print
        call print_newline
        mov al, DEBUG_EXIT_CODE
        out DEBUG_EXIT_PORT, al
.halt:
        cli
        hlt
        jmp .halt

; 115200 baud, 8N1, FIFO on, no interrupts.
serial_init:
        mov dx, COM1 + 1
        xor al, al
        out dx, al                  ; interrupts off
        add dx, 2
        mov al, 0x80
        out dx, al                  ; DLAB on
        mov dx, COM1
        mov al, 1
        out dx, al                  ; divisor low
        inc dx
        xor al, al
        out dx, al                  ; divisor high
        add dx, 2
        mov al, 0x03
        out dx, al                  ; 8N1, DLAB off
        dec dx
        mov al, 0xC7
        out dx, al                  ; FIFO on and cleared
        add dx, 2
        mov al, 0x03
        out dx, al                  ; DTR, RTS
        ret

; Prints the zero-terminated string at DS:SI.
print:
        lodsb
        test al, al
        jz .done
        call putc
        jmp print
.done:
        ret

print_newline:
        mov al, 13
        call putc
        mov al, 10
        jmp putc

; Prints AL as two upper-case hex digits.
print_hex:
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0x0F
.digit:
        add al, '0'
        cmp al, '9'
        jbe putc
        add al, 'A' - '9' - 1
        ; falls through

; Sends AL to COM1 (waiting, bounded, for the transmitter) and to the screen.
putc:
        pusha
        mov bl, al
        mov dx, COM1 + 5
        mov cx, 0xFFFF
.wait:
        in al, dx
        test al, 0x20               ; transmitter holding register empty
        jnz .send
        loop .wait
.send:
        mov dx, COM1
        mov al, bl
        out dx, al
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        popa
        ret

msg_boot_ok     db "BOOT OK from drive ", 0
msg_file        db "FILE ", 0
msg_end         db "BOOT END", 0
msg_disk_error  db "DISK ERROR ", 0
boot_drive      db 0
disk_status     db 0

%if $ - $$ > 510
%error "boot code does not fit the boot sector"
%endif
        times 510 - ($ - $$) db 0
        dw 0xAA55

; ------------------------------------------------------- FATs, root directory
%macro fat 0
        db 0xF0, 0xFF, 0xFF
        times 9 * SECTOR - 3 db 0
%endmacro
        fat
        fat
        times ROOT_SECTORS * SECTOR db 0

%if $ - $$ != 33 * SECTOR
%error "base image must be 33 sectors"
%endif
