# answer() in hand-written assembly, in the ordinary text section: read and execute only.
	.section	.note.GNU-stack,"",@progbits
	.text
	.globl	answer
	.type	answer, @function
answer:
	movl	$42, %eax
	ret
