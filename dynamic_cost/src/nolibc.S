# The smallest program: no C library, no loader. _start asks the kernel to end the
# process with status 0: three instructions, then the process is gone.
	.globl	_start
	.type	_start, @function
	.text
_start:
	mov	$231, %eax	# exit_group
	xor	%edi, %edi	# status 0
	syscall
	.size	_start, . - _start
	.section .note.GNU-stack, "", @progbits
