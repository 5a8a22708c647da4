; The plug-in's three procedures run non-interactively on an image made
; here. Defined before this file is loaded: test-phase ("wrong-token" or
; "main") and xcf-path. Each check prints a PASS or FAIL line; the last line
; printed is "qelgenai-test: end".

(gimp-message-set-handler CONSOLE)
(define (say text) (gimp-message text))
(define (check name ok) (say (string-append (if ok "PASS " "FAIL ") name)))

(define (contains? text part)
  (let ((n (string-length part)) (total (string-length text)))
    (let loop ((i 0))
      (cond ((> (+ i n) total) #f)
            ((string=? (substring text i (+ i n)) part) #t)
            (else (loop (+ i 1)))))))

; (ok . value) or (error . message) of calling thunk.
(define (try thunk)
  (call/cc
    (lambda (k)
      (let ((saved *error-hook*))
        (set! *error-hook*
              (lambda (message . rest)
                (set! *error-hook* saved)
                (k (cons 'error (if (string? message) message "")))))
        (let ((value (thunk)))
          (set! *error-hook* saved)
          (cons 'ok value))))))

(define (layer-count image) (car (gimp-image-get-layers image)))
(define (offsets item) (gimp-drawable-offsets item))
(define (size item) (list (car (gimp-drawable-width item)) (car (gimp-drawable-height item))))
(define (pixel item x y) (cadr (gimp-drawable-get-pixel item x y)))
(define (name-of item) (car (gimp-item-get-name item)))

; 320 x 240, one 200 x 160 layer at (40, 30): white with a red block whose
; image rectangle is (90, 70) to (190, 150).
(define (make-test-image)
  (let* ((image (car (gimp-image-new 320 240 RGB)))
         (layer (car (gimp-layer-new image 200 160 RGBA-IMAGE "source" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-layer-set-offsets layer 40 30)
    (gimp-context-set-background '(255 255 255))
    (gimp-drawable-fill layer FILL-BACKGROUND)
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 90 70 100 80)
    (gimp-context-set-foreground '(255 0 0))
    (gimp-drawable-edit-fill layer FILL-FOREGROUND)
    (gimp-selection-none image)
    (list image layer)))

(define (generate image drawable model prompt)
  (try (lambda () (car (plug-in-qelgenai-generate RUN-NONINTERACTIVE image drawable model prompt "" "" 7.5 42 0)))))

(define (run-wrong-token)
  (let* ((made (make-test-image)) (image (car made)) (source (cadr made))
         (result (generate image source "qel-sketch-lite" "lighthouse")))
    (check "wrong token: the call fails" (eq? (car result) 'error))
    (check "wrong token: the service's message" (contains? (cdr result) "Unauthorized"))
    (check "wrong token: the image is unchanged" (= (layer-count image) 1))
    ; Remembered values of another size (another version's) are not read.
    (gimp-procedural-db-set-data "plug-in-qelgenai-generate" 20000 (make-vector 20000 120))
    (let ((again (try (lambda () (plug-in-qelgenai-generate RUN-WITH-LAST-VALS image source "" "" "" "" 0 0 0)))))
      (check "remembered values of another size: ignored"
             (and (eq? (car again) 'error) (contains? (cdr again) "Unauthorized"))))
    (gimp-image-delete image)))

(define (run-main)
  (let* ((made (make-test-image)) (image (car made)) (source (cadr made)))
    ; Generate: the image's size at (0, 0), named after the prompt, above the source.
    (let ((result (generate image source "qel-sketch-lite" "lighthouse")))
      (check "generate: succeeds" (eq? (car result) 'ok))
      (when (eq? (car result) 'ok)
        (let ((layer (cdr result)))
          (check "generate: named after the prompt" (string=? (name-of layer) "lighthouse"))
          (check "generate: at the image's origin" (equal? (offsets layer) '(0 0)))
          (check "generate: the image's size" (equal? (size layer) '(320 240)))
          (check "generate: above the source"
                 (= (car (gimp-image-get-item-position image layer))
                    (- (car (gimp-image-get-item-position image source)) 1))))))
    ; Remix of a selected part: the selection's bounds.
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 60 50 100 80)
    (let ((result (try (lambda () (car (plug-in-qelgenai-remix RUN-NONINTERACTIVE image source "qel-remix-fast"
                                                               "watercolour" "" "" 0.5 7.5 7 0))))))
      (gimp-selection-none image)
      (check "remix: succeeds" (eq? (car result) 'ok))
      (when (eq? (car result) 'ok)
        (let ((layer (cdr result)))
          (check "remix: named after the prompt" (string=? (name-of layer) "watercolour"))
          (check "remix: at the selection" (equal? (offsets layer) '(60 50)))
          (check "remix: the selection's size" (equal? (size layer) '(100 80))))))
    ; Remove Background: the source's own pixels under the result's alpha as mask.
    (let ((result (try (lambda () (car (plug-in-qelgenai-remove-background RUN-NONINTERACTIVE image source
                                                                          "qel-cutout-v3"))))))
      (check "remove background: succeeds" (eq? (car result) 'ok))
      (when (eq? (car result) 'ok)
        (let* ((layer (cdr result)) (mask (car (gimp-layer-get-mask layer))))
          (check "remove background: at the source" (equal? (offsets layer) '(40 30)))
          (check "remove background: the source's size" (equal? (size layer) '(200 160)))
          (check "remove background: the source's pixels"
                 (and (equal? (pixel layer 3 3) (pixel source 3 3))
                      (equal? (pixel layer 100 80) (pixel source 100 80))
                      (equal? (pixel layer 3 3) #(255 255 255 255))))
          (check "remove background: has a mask" (not (= mask -1)))
          (when (not (= mask -1))
            (check "remove background: mask hides the background" (equal? (pixel mask 3 3) #(0)))
            (check "remove background: mask keeps the object" (equal? (pixel mask 100 80) #(255)))))))
    ; Errors leave the image alone.
    (let ((before (layer-count image))
          (result (generate image source "no-such-model" "x")))
      (check "unknown model: fails" (and (eq? (car result) 'error) (contains? (cdr result) "Unknown model")))
      (check "unknown model: image unchanged" (= (layer-count image) before))
      (let ((other (generate image source "qel-cutout-v3" "x")))
        (check "another tool's model: fails"
               (and (eq? (car other) 'error) (contains? (cdr other) "not a model for Generate")))))
    ; Interactive without a display: the last values (the first generate's).
    (let ((result (try (lambda () (car (plug-in-qelgenai-generate RUN-INTERACTIVE image source "" "" "" "" 0 0 0))))))
      (check "interactive without a display: runs with the last values"
             (and (eq? (car result) 'ok) (contains? (name-of (cdr result)) "lighthouse"))))
    ; Saved and read back.
    (gimp-xcf-save 0 image source xcf-path xcf-path)
    (let* ((again (car (gimp-xcf-load 0 xcf-path xcf-path)))
           (layers (vector->list (cadr (gimp-image-get-layers again))))
           (names (map name-of layers)))
      (check "xcf: all layers back" (= (length layers) 5))
      (check "xcf: layer names"
             (equal? names '("lighthouse" "watercolour" "Remove Background" "lighthouse #1" "source")))
      (let ((mask (car (gimp-layer-get-mask (caddr layers)))))
        (check "xcf: the mask is kept"
               (and (not (= mask -1)) (equal? (pixel mask 3 3) #(0)) (equal? (pixel mask 100 80) #(255)))))
      (gimp-image-delete again))
    (gimp-image-delete image)))

(if (string=? test-phase "wrong-token") (run-wrong-token) (run-main))
(say "qelgenai-test: end")
