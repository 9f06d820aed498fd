# answer() in hand-written assembly. The empty .note.GNU-stack section says that this code
# needs no executable stack (the compiler writes one into every object it makes).
	.section	.note.GNU-stack,"",@progbits
	.text
	.globl	answer
	.type	answer, @function
answer:
	movl	$42, %eax
	ret
